/*
 * Owns pipe descriptor pairs with move-only semantics. Each pool keeps a bounded LIFO stack of
 * idle pipes and opens a new pipe only when the stack is empty.
 */
#include "tunnel/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace fg {

Pipe::Pipe(Pipe&& other) noexcept
    : readEnd_(std::exchange(other.readEnd_, -1)), writeEnd_(std::exchange(other.writeEnd_, -1)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        reset();
        readEnd_ = std::exchange(other.readEnd_, -1);
        writeEnd_ = std::exchange(other.writeEnd_, -1);
    }
    return *this;
}

Pipe::~Pipe() { reset(); }

void Pipe::reset() {
    if (readEnd_ >= 0) ::close(readEnd_);
    if (writeEnd_ >= 0) ::close(writeEnd_);
    readEnd_ = writeEnd_ = -1;
}

Pipe Pipe::open() {
    Pipe p;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        p.readEnd_ = fds[0];
        p.writeEnd_ = fds[1];
        // A larger pipe moves more per splice(2); the system may refuse, then the default stays.
        ::fcntl(p.writeEnd_, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
    }
    return p;
}

Pipe PipePool::take() {
    // The most recently given pipe is reused first.
    if (free_.empty()) return Pipe::open();
    Pipe p = std::move(free_.back());
    free_.pop_back();
    return p;
}

void PipePool::give(Pipe pipe) {
    // A pipe beyond KEEP is dropped here and closed by its destructor.
    if (free_.size() < keep_) free_.push_back(std::move(pipe));
}

}  // namespace fg
