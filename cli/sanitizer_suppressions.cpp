// Under LeakSanitizer: PLplot keeps its output driver loaded (through libltdl)
// and fontconfig keeps its caches until the process ends. Neither is ours nor
// grows with use; leaks from them are not reported. Nothing else is excused.
#if defined(__SANITIZE_ADDRESS__)
#define OMBREL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBREL_LEAK_CHECKED 1
#endif
#endif

#ifdef OMBREL_LEAK_CHECKED
// Keeps standard error to the program's own lines.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }

extern "C" const char *__lsan_default_suppressions() {
    return "leak:libltdl.so\n"
           "leak:libfontconfig.so\n";
}
#endif
