// Under LeakSanitizer: PLplot keeps its output driver loaded (through libltdl)
// and fontconfig keeps its caches until the process ends. Neither is ours nor
// grows with use; leaks from them are not reported, nor the block that
// libvorbisenc's vorbis_encode_setup_init takes for an encoder of more than
// two channels and vorbis_info_clear leaves, once per output.
//
// Under AddressSanitizer: libsndfile 1.2.0, handing libmpg123 the bytes it
// read of an MP3 from a pipe to recognise it, copies from one byte before its
// header buffer (it seeks there to a data offset of -1) while libmpg123 looks
// for the format; the byte goes to libmpg123, which seeks the first frame
// past it. Nothing else is excused.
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

extern "C" const char *__asan_default_suppressions() {
    return "interceptor_via_fun:mpg123_getformat2\n";
}

extern "C" const char *__lsan_default_suppressions() {
    return "leak:libltdl.so\n"
           "leak:libfontconfig.so\n"
           "leak:vorbis_encode_setup_init\n";
}
#endif
