// Running independent pieces of one computation on the processors the program may use. The
// pieces must not touch the run's globals (settings, budgets, messages): only their own data.
#pragma once

#include <cstddef>
#include <functional>

namespace pemra {

// How many threads parallel_for may use, the caller's own included: the processors this process
// may run on, at most `limit` (set_parallel_limit).
size_t parallel_threads();

// Caps the threads parallel_for uses; 1 runs every piece on the caller. For tests that compare
// the results of one thread and many; the default is max_parallel_threads.
void set_parallel_limit(size_t limit);

// Calls piece(0) ... piece(pieces - 1), each once, on the caller and the pool's threads, and
// returns when all have returned. A call made while the pool works for another thread runs its
// pieces on the caller. A piece that throws passes its exception to the caller once every piece has
// ended (the first one thrown, if several do).
void parallel_for(size_t pieces, const std::function<void(size_t)>& piece);

}  // namespace pemra
