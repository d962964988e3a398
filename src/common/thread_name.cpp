#include "common/thread_name.h"

#include <pthread.h>

#include <string>

namespace veltrin {

void name_this_thread(std::string_view name) {
    constexpr size_t kMaxNameBytes = 15;  // the kernel's limit, without the terminating zero
    const std::string kept(name.substr(0, kMaxNameBytes));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace veltrin
