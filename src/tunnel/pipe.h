// Kernel pipes for splice(2) relaying, and a worker's small pool of empty ones.
//
// A copy direction borrows a pipe only while bytes flow (one burst: until its source has nothing
// more to read), so an idle relay holds no pipe. A lease gives the pipe back to the pool when
// the pipe is known to be empty, and closes it otherwise. The pool belongs to one worker thread
// and is used without locks; it is emptied when the worker has no relay left, so descriptors
// return to their count once clients are gone.
#pragma once

#include <cstddef>
#include <vector>

namespace fg {

// Capacity asked for each pipe, and so the most one splice(2) moves.
inline constexpr std::size_t kPipeBytes = 256 * 1024;

class Pipe {
public:
    Pipe() = default;
    Pipe(Pipe&& other) noexcept;
    Pipe& operator=(Pipe&& other) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    // A non-blocking, close-on-exec pipe; an invalid Pipe when the system has none to give.
    static Pipe open();

    bool valid() const { return readEnd_ >= 0; }
    int readEnd() const { return readEnd_; }
    int writeEnd() const { return writeEnd_; }

private:
    void reset();
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

class PipePool {
public:
    explicit PipePool(std::size_t keep) : keep_(keep) {}

    // An empty pipe from the pool or a new one; invalid when none can be had.
    Pipe take();
    // Keeps an empty pipe for the next burst (or closes it when the pool is full).
    void give(Pipe pipe);
    void clear() { free_.clear(); }

private:
    std::size_t keep_;
    std::vector<Pipe> free_;
};

// A pipe borrowed for one burst. Mark it empty after draining; an unmarked lease closes its pipe.
class PipeLease {
public:
    explicit PipeLease(PipePool& pool) : pool_(pool), pipe_(pool.take()) {}
    PipeLease(const PipeLease&) = delete;
    PipeLease& operator=(const PipeLease&) = delete;
    ~PipeLease() {
        if (empty_ && pipe_.valid()) pool_.give(std::move(pipe_));
    }

    bool valid() const { return pipe_.valid(); }
    const Pipe& pipe() const { return pipe_; }
    void setEmpty(bool empty) { empty_ = empty; }

private:
    PipePool& pool_;
    Pipe pipe_;
    bool empty_ = true;
};

}  // namespace fg
