// Ending Qt's shared thread pool before the program ends.
#pragma once

#include <chrono>

namespace platform {

// Waits for the shared pool's work to finish and for its threads to be gone, for at most
// `limit`; true when none is left. Qt's wait returns once a worker has left its work, while its
// thread may still be ending (thread-local storage, the sanitizers' bookkeeping); a leak check
// at the program's exit that meets a thread half gone can crash, so this also waits until the
// kernel no longer lists a thread by the name Qt gives pool threads. Another pool's idle
// threads bear that name too, and are waited for until the limit.
inline constexpr std::chrono::milliseconds sharedPoolEndLimit = std::chrono::seconds(10);
bool endSharedThreadPool(std::chrono::milliseconds limit = sharedPoolEndLimit);

// True while the kernel lists a thread by the name Qt gives pool threads. Other threads that
// end meanwhile do not hide one; threads that keep ending and starting for a thousand looks
// at the list leave the answer true, as no pool thread can be ruled out.
bool sharedPoolThreadListed();

}  // namespace platform
