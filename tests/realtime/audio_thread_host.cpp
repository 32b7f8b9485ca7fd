// A plugin host that counts what the audio thread asks of the rest of the
// system while it runs the plugins:
//
//   audio_thread_host ladspa|lv2 PLUGIN_BINARY [--plant]
//
// The main thread instantiates each of the three plugins at 48 kHz; an audio
// thread connects, activates and runs them in blocks of 1 to 5,000 frames with
// every control moving (out of range and NaN included). On that thread, from
// before its first call into a plugin to after its last, it counts calls to
// malloc, calloc, realloc, free, aligned_alloc, posix_memalign and
// pthread_mutex_lock (this program defines them, so that every library's calls
// reach it first) and every system call: a seccomp filter traps them all, and
// the trap handler counts each and lets it fail. --plant makes one of each in
// the counted span, to show the counters see them. One line per plugin;
// exits 0 when every count is 0.
#include <dlfcn.h>
#include <ladspa.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <lv2/core/lv2.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "plugin/plugin_layouts.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

enum counter {
    count_malloc,
    count_calloc,
    count_realloc,
    count_free,
    count_aligned,
    count_mutex_lock,
    count_syscall,
    counter_count
};
const char *const counter_names[counter_count] = {"malloc",  "calloc",     "realloc", "free",
                                                  "aligned", "mutex_lock", "syscalls"};

// Set on the audio thread only, while it is being counted.
thread_local bool counting = false;
std::atomic<size_t> counts[counter_count];
std::atomic<long> first_syscall{-1};

void count(counter c) {
    if (counting) counts[c].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void *malloc(size_t bytes) {
    count(count_malloc);
    return __libc_malloc(bytes);
}
void *calloc(size_t n, size_t bytes) {
    count(count_calloc);
    return __libc_calloc(n, bytes);
}
void *realloc(void *block, size_t bytes) {
    count(count_realloc);
    return __libc_realloc(block, bytes);
}
void free(void *block) {
    count(count_free);
    __libc_free(block);
}
void *aligned_alloc(size_t alignment, size_t bytes) {
    count(count_aligned);
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void **block, size_t alignment, size_t bytes) {
    count(count_aligned);
    *block = __libc_memalign(alignment, bytes);
    return *block ? 0 : ENOMEM;
}

int pthread_mutex_lock(pthread_mutex_t *mutex) {
    // Looked up on the first call (main makes it), with no guard variable: a
    // guarded static would lock a mutex to initialise itself.
    using lock_fn = int (*)(pthread_mutex_t *);
    static lock_fn next;
    if (!next) next = reinterpret_cast<lock_fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    count(count_mutex_lock);
    return next(mutex);
}
}

namespace {

// A trapped system call: counted, not made; it fails with ENOSYS.
void on_trapped_syscall(int, siginfo_t *info, void *context) {
    counts[count_syscall].fetch_add(1, std::memory_order_relaxed);
    long expected = -1;
    first_syscall.compare_exchange_strong(expected, info->si_syscall);
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// From now on every system call of this thread traps, except the return from
// the trap handler and the thread's own end.
bool trap_system_calls() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// One plugin of either format, as the audio thread drives it.
struct plugin {
    const plugin_layout *layout;
    void *handle;
    void (*connect)(void *handle, uint32_t port, float *location);
    void (*activate)(void *handle);
    void (*run)(void *handle, uint32_t frames);
    void (*cleanup)(void *handle);
};

const LADSPA_Descriptor *ladspa_descriptors[plugin_layout_count];
const LV2_Descriptor *lv2_descriptors[plugin_layout_count];

template <size_t index>
plugin ladspa_plugin(LADSPA_Descriptor_Function entry) {
    const LADSPA_Descriptor *d = ladspa_descriptors[index] = entry(index);
    return {&plugin_layouts[index],
            d ? d->instantiate(d, 48000) : nullptr,
            [](void *h, uint32_t port, float *at) {
                ladspa_descriptors[index]->connect_port(h, port, at);
            },
            [](void *h) { ladspa_descriptors[index]->activate(h); },
            [](void *h, uint32_t frames) { ladspa_descriptors[index]->run(h, frames); },
            [](void *h) { ladspa_descriptors[index]->cleanup(h); }};
}

template <size_t index>
plugin lv2_plugin(LV2_Descriptor_Function entry, const char *bundle) {
    const LV2_Descriptor *d = lv2_descriptors[index] = entry(index);
    static const LV2_Feature *const no_features[] = {nullptr};
    return {&plugin_layouts[index],
            d ? d->instantiate(d, 48000.0, bundle, no_features) : nullptr,
            [](void *h, uint32_t port, float *at) {
                lv2_descriptors[index]->connect_port(h, port, at);
            },
            [](void *h) { lv2_descriptors[index]->activate(h); },
            [](void *h, uint32_t frames) { lv2_descriptors[index]->run(h, frames); },
            [](void *h) { lv2_descriptors[index]->cleanup(h); }};
}

constexpr size_t longest_block = 5000;

// What the audio thread does with one plugin: every control moving between
// blocks of many sizes, an activate half-way. Buffers are the caller's.
void drive(const plugin &p, float *controls, float *const *audio, bool plant) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float times[] = {3000.0f, 0.01f, 1.0f, 250.0f, 8000.0f, 12000.0f, nan, -5.0f, 1500.0f};
    const float predelays[] = {0.0f, 0.5f, 20.0f, 250.0f, 100.0f, 300.0f, nan, 3.0f, 60.0f};
    const float mixes[] = {0.3f, 0.0f, 1.0f, 0.5f, 1.5f, nan, -0.2f, 0.7f, 0.25f};
    const uint32_t blocks[] = {256, 1, 7, 64, 1000, 2, 4096, longest_block, 333};
    const uint32_t ports = plugin_port_count(*p.layout);
    for (uint32_t port = 0; port < ports; ++port)
        p.connect(p.handle, port, port < plugin_control_count ? &controls[port] : audio[port]);
    p.activate(p.handle);
    for (int round = 0; round < 400; ++round) {
        controls[0] = times[round % 9];
        controls[1] = predelays[(round / 3) % 9];
        controls[2] = mixes[(round / 2) % 9];
        // A slow sweep as well, as automation draws it.
        if (round >= 200) controls[1] = static_cast<float>(round - 200) * 1.25f;
        if (round == 100) p.activate(p.handle);
        p.run(p.handle, blocks[round % 9]);
    }
    if (plant) {
        static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        static void *volatile planted;  // kept, so that no compiler leaves the pair out
        planted = malloc(16);
        free(planted);
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        (void)getppid();
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string format = argc >= 3 ? argv[1] : "";
    if (format != "ladspa" && format != "lv2") {
        std::fprintf(stderr, "usage: audio_thread_host ladspa|lv2 PLUGIN_BINARY [--plant]\n");
        return 2;
    }
    const bool plant = argc >= 4 && std::strcmp(argv[3], "--plant") == 0;
    void *library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "audio_thread_host: %s\n", dlerror());
        return 1;
    }
    std::vector<plugin> plugins;
    if (format == "ladspa") {
        auto entry =
            reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
        plugins = {ladspa_plugin<0>(entry), ladspa_plugin<1>(entry), ladspa_plugin<2>(entry)};
    } else {
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        std::string bundle = argv[2];
        bundle = bundle.substr(0, bundle.rfind('/') + 1);
        plugins = {lv2_plugin<0>(entry, bundle.c_str()), lv2_plugin<1>(entry, bundle.c_str()),
                   lv2_plugin<2>(entry, bundle.c_str())};
    }

    static pthread_mutex_t first = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&first);  // finds the next pthread_mutex_lock before any count
    pthread_mutex_unlock(&first);

    struct sigaction action {};
    action.sa_sigaction = on_trapped_syscall;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &action, nullptr);

    int status = 0;
    for (const plugin &p : plugins) {
        if (!p.handle) {
            std::fprintf(stderr, "audio_thread_host: cannot instantiate %s\n", p.layout->name);
            return 1;
        }
        for (std::atomic<size_t> &c : counts) c = 0;
        first_syscall = -1;
        float controls[plugin_control_count] = {};
        std::vector<float> buffers(4 * longest_block, 0.0f);
        for (size_t i = 0; i < longest_block; ++i)
            buffers[i] = buffers[longest_block + i] =
                0.25f * std::sin(0.0576f * static_cast<float>(i));
        float *audio[plugin_control_count + 4] = {};
        for (uint32_t port = plugin_first_input_port; port < plugin_port_count(*p.layout); ++port)
            audio[port] = buffers.data() + (port - plugin_first_input_port) * longest_block;
        bool trapped = false;
        int trap_error = 0;
        // The thread ends by its own system call, the one the filter allows:
        // glibc's way out of a thread makes others.
        std::thread audio_thread([&] {
            trapped = trap_system_calls();
            trap_error = errno;
            if (trapped) {
                counting = true;
                drive(p, controls, audio, plant);
                counting = false;
            }
            syscall(SYS_exit, 0);
        });
        audio_thread.join();
        if (!trapped) {
            std::fprintf(stderr, "audio_thread_host: no seccomp filter: %s\n",
                         std::strerror(trap_error));
            return 1;
        }
        std::printf("%s %s:", format.c_str(), p.layout->ladspa_label);
        size_t total = 0;
        for (int c = 0; c < counter_count; ++c) {
            std::printf(" %s %zu", counter_names[c], counts[c].load());
            total += counts[c];
        }
        if (first_syscall >= 0) std::printf(" (first system call: %ld)", first_syscall.load());
        std::printf("\n");
        if (total) status = 1;
        p.cleanup(p.handle);
    }
    return status;
}
