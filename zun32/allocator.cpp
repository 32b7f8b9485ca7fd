// The host allocator: the C heap, with every live block counted so that a test
// can tell what an operation left behind, and failures on request. Each block
// is tagged with the provider module whose code asked for it, and unloading
// that module through zun32_unload_provider gives back what it left: a filter
// never frees its scratch buffer, so a host that reloads would otherwise keep
// one for every load.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <pthread.h>
#endif

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "zun32/zun32.h"
#include "zun32/zun32_internal.h"

namespace {

std::mutex allocator_mutex;
// Constructed in place and never destroyed, so that the blocks still out at
// exit (the scratch buffer of a filter still loaded then) stay reachable for
// leak checkers, and a free made during exit still finds them.
struct live_block {
    size_t bytes;
    uintptr_t provider;  // the provider module whose code took it, or 0
};
using block_table = std::unordered_map<void *, live_block>;
alignas(block_table) unsigned char live_blocks_storage[sizeof(block_table)];
block_table &live_blocks = *new (live_blocks_storage) block_table;
// While keeping_sizes, the size of every request from number first_kept on.
bool keeping_sizes;
size_t first_kept;
std::vector<size_t> request_sizes;
ZUN_ALLOC_STATS stats;
size_t fail_countdown;
size_t byte_limit;
// While reusing, the last block freed is held back and handed to the next
// request that it is large enough for, as a host's own allocator may do.
bool reusing;
void *held_block;
size_t held_bytes;

bool should_fail(size_t bytes) {
    if (fail_countdown != 0 && --fail_countdown == 0) return true;
    return byte_limit != 0 && (bytes > byte_limit || stats.live_bytes > byte_limit - bytes);
}

// When the library is unloaded (and at exit, after the modules that depend on
// it have run their own finalisers) with no block out, the table gives back
// its memory and stays usable, empty: a host that loads and unloads the
// library for as long as it runs keeps nothing.
__attribute__((destructor)) void release_live_blocks() {
    if (live_blocks.empty()) block_table().swap(live_blocks);
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// A process that forks while another thread allocates would have the lock held
// for ever in the child, where that thread does not exist: the fork waits for
// the lock, and parent and child each let it go.
__attribute__((constructor)) void unlock_allocator_across_fork() {
    pthread_atfork([] { allocator_mutex.lock(); }, [] { allocator_mutex.unlock(); },
                   [] { allocator_mutex.unlock(); });
}
#endif

}  // namespace

void zun32_release_provider_blocks(uintptr_t provider) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    for (auto it = live_blocks.begin(); it != live_blocks.end();) {
        if (it->second.provider != provider) {
            ++it;
            continue;
        }
        --stats.live_blocks;
        stats.live_bytes -= it->second.bytes;
        ++stats.reclaimed_blocks;
        std::free(it->first);
        it = live_blocks.erase(it);
    }
}

extern "C" {

void *TAM_mem_alloc_lock(size_t bytes) {
#ifdef __EMSCRIPTEN__
    const uintptr_t provider = 0;  // a linked-in provider is never unloaded
#else
    const uintptr_t provider = zun32_provider_at(__builtin_return_address(0));
#endif
    std::lock_guard<std::mutex> lock(allocator_mutex);
    ++stats.requests;
    if (keeping_sizes) request_sizes.push_back(bytes);
    void *block = nullptr;
    if (should_fail(bytes)) {
        block = nullptr;
    } else if (held_block && bytes <= held_bytes) {
        block = held_block;
        held_block = nullptr;
    } else {
        block = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (!block) {
        ++stats.failures;
        return nullptr;
    }
    live_blocks.emplace(block, live_block{bytes, provider});
    ++stats.live_blocks;
    stats.live_bytes += bytes;
    ++stats.allocations;
    return block;
}

void TAM_mem_free_lock(void *block) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    const auto found = live_blocks.find(block);
    if (found == live_blocks.end()) {
        ++stats.bad_frees;  // not ours: leave it alone rather than corrupt the heap
        return;
    }
    --stats.live_blocks;
    stats.live_bytes -= found->second.bytes;
    const size_t bytes = found->second.bytes;
    live_blocks.erase(found);
    if (reusing) {
        std::free(held_block);
        held_block = block;
        held_bytes = bytes;
        return;
    }
    std::free(block);
}

ZUN_ALLOC_STATS zun32_alloc_stats(void) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    ZUN_ALLOC_STATS now = stats;
    now.kept_sizes = request_sizes.size();
    return now;
}

void zun32_fail_allocation(size_t n) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    fail_countdown = n;
}

void zun32_set_allocation_limit(size_t bytes) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    byte_limit = bytes;
}

void zun32_keep_request_sizes(int32_t keep) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    if (keep && !keeping_sizes) first_kept = stats.requests;
    if (!keep) std::vector<size_t>().swap(request_sizes);  // gives the memory back
    keeping_sizes = keep != 0;
}

void zun32_reuse_freed_block(int32_t reuse) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    reusing = reuse != 0;
    if (!reusing) {
        std::free(held_block);
        held_block = nullptr;
    }
}

size_t zun32_request_bytes(size_t request) {
    std::lock_guard<std::mutex> lock(allocator_mutex);
    if (request < first_kept || request - first_kept >= request_sizes.size()) return 0;
    return request_sizes[request - first_kept];
}
}
