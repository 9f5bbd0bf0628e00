// A name that a FIFO and a regular file take in turn, from a thread of its own, for the open-race tests.
#ifndef SONGTIME_TESTS_FIFO_SWAPPER_H
#define SONGTIME_TESTS_FIFO_SWAPPER_H

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace songtime::test {

// From construction until Stop(), renames a fresh FIFO and then a fresh file
// holding `bytes` onto `name` (a file in `dir`), one after the other, as fast
// as it can: whoever opens the name by path meets either.
class FifoSwapper {
public:
    FifoSwapper(const TempDir &dir, const std::string &name, std::vector<uint8_t> bytes)
        : thread_([this, &dir, name, bytes = std::move(bytes)] {
              const std::string target = dir.Path(name);
              const std::string fifo = dir.Path("fifo.tmp");
              const std::string file = dir.Path("file.tmp");
              for (int i = 0; !stop_.load(); ++i) {
                  if (i % 2 == 0) {
                      if (mkfifo(fifo.c_str(), 0644) != 0 || std::rename(fifo.c_str(), target.c_str()) != 0) break;
                  } else {
                      dir.Write("file.tmp", bytes);
                      if (std::rename(file.c_str(), target.c_str()) != 0) break;
                  }
                  ++swaps_;
              }
          }) {}
    ~FifoSwapper() { Stop(); }
    FifoSwapper(const FifoSwapper &) = delete;
    FifoSwapper &operator=(const FifoSwapper &) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Renames made so far.
    int swaps() const { return swaps_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;  // last: it starts once the counters exist
};

}  // namespace songtime::test

#endif  // SONGTIME_TESTS_FIFO_SWAPPER_H
