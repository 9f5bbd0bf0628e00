// The walker's 512-byte window onto a byte source: a plain copying window, a view into a read-ahead block, the block, a view onto memory, and the cursor that takes views by file offset.
//
// Both show the same bytes. Advance(n) moves the window's start n bytes
// forward, n possibly beyond the data it holds, and returns a view of the
// up to 512 bytes of the stream that begin there (fewer only where the stream
// ends, none past its end).
#ifndef SONGTIME_WINDOW_H
#define SONGTIME_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace songtime {

constexpr int32_t kWindowBytes = 512;

struct WindowView {
    const uint8_t *data;
    int32_t count;
    // Stream bytes held from data on: count, or more when the window is a
    // view into a larger block. Only count of them are the window.
    int32_t available;
};

// The window in its own 512 bytes, refilled from `Raw` step by step: skip what
// lies beyond the window, or move the unscanned tail to the front, then top
// the window up with one read. Every refill costs a read of the source and
// every skip a seek.
template <class Raw>
class CopyingWindow {
public:
    explicit CopyingWindow(Raw &raw) noexcept : raw_(raw) {}

    WindowView Advance(int32_t pos) noexcept {
        if (pos > count_) {
            raw_.Skip(pos - count_);
            count_ = 0;
        } else if (pos > 0) {
            std::memmove(window_, window_ + pos, static_cast<size_t>(count_ - pos));
            count_ -= pos;
        }
        if (count_ < kWindowBytes) count_ += raw_.Read(window_ + count_, kWindowBytes - count_);
        return {window_, count_, count_};
    }

private:
    Raw &raw_;
    uint8_t window_[kWindowBytes];
    int32_t count_ = 0;
};

// The block a file is read into: about 17 reads per MiB.
constexpr int32_t kReadAheadBytes = 60 * 1024;

// The read-ahead block of one walk, on the heap so that a call fits a small
// thread stack: one allocation when the walk starts, freed when it ends,
// never kept for a later call. data() is null when the allocation failed;
// the walk then goes through a CopyingWindow, with the same result.
class ReadAheadBlock {
public:
    ReadAheadBlock() noexcept : data_(new (std::nothrow) uint8_t[kReadAheadBytes]) {}
    ~ReadAheadBlock() { delete[] data_; }
    ReadAheadBlock(const ReadAheadBlock &) = delete;
    ReadAheadBlock &operator=(const ReadAheadBlock &) = delete;

    // kReadAheadBytes, or null.
    uint8_t *data() const noexcept { return data_; }

private:
    uint8_t *data_;
};

// The window as a view into a block of `Raw` read ahead into storage the caller
// owns (at least 512 bytes). Moving the window inside the block costs
// nothing; when fewer than 512 bytes remain, the rest is moved to the front
// of the block and the block is topped up by one read; a move past the
// block's data becomes one skip of `Raw` for the part beyond it.
template <class Raw>
class ReadAheadWindow {
public:
    ReadAheadWindow(Raw &raw, uint8_t *block, int32_t capacity) noexcept
        : raw_(raw), block_(block), capacity_(capacity) {}

    // The same with the block holding `held` bytes of `Raw` already, read
    // from its current position before `raw` itself moved on past them.
    ReadAheadWindow(Raw &raw, uint8_t *block, int32_t capacity, int32_t held) noexcept
        : raw_(raw), block_(block), capacity_(capacity), end_(held) {}

    WindowView Advance(int32_t pos) noexcept { return Advance(pos, kWindowBytes); }

    // The same with a view of up to `viewBytes` (at most the block's capacity)
    // instead of 512, for readers that look further ahead than one header.
    WindowView Advance(int32_t pos, int32_t viewBytes) noexcept {
        if (pos <= end_ - begin_) {
            begin_ += pos;
        } else {
            raw_.Skip(pos - (end_ - begin_));
            begin_ = end_ = 0;
        }
        if (end_ - begin_ < viewBytes) TopUp(viewBytes);
        const int32_t held = end_ - begin_;
        return {block_ + begin_, held < viewBytes ? held : viewBytes, held};
    }

    int32_t capacity() const noexcept { return capacity_; }

private:
    void TopUp(int32_t viewBytes) noexcept {
        const int32_t held = end_ - begin_;
        std::memmove(block_, block_ + begin_, static_cast<size_t>(held));
        begin_ = 0;
        end_ = held;
        while (end_ < viewBytes) {
            const int32_t got = raw_.Read(block_ + end_, capacity_ - end_);
            if (got <= 0) break;
            end_ += got;
        }
    }

    Raw &raw_;
    uint8_t *block_;
    int32_t capacity_;
    int32_t begin_ = 0;  // the window's start in the block
    int32_t end_ = 0;    // the end of the data in the block
};

// The window straight onto bytes in memory: views point into the caller's
// bytes, nothing is copied, and a view may be as long as the data.
class MemoryWindow {
public:
    MemoryWindow(const uint8_t *data, size_t size) noexcept : data_(data), size_(size) {}

    WindowView Advance(int32_t pos, int32_t viewBytes) noexcept {
        const size_t left = size_ - position_;
        position_ = pos > 0 && static_cast<size_t>(pos) >= left ? size_ : position_ + (pos > 0 ? static_cast<size_t>(pos) : 0);
        const size_t held = size_ - position_;
        const int32_t available = held < static_cast<size_t>(INT32_MAX) ? static_cast<int32_t>(held) : INT32_MAX;
        return {data_ + position_, available < viewBytes ? available : viewBytes, available};
    }

    int32_t capacity() const noexcept { return INT32_MAX; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// The views a walk takes by file offset, over a ReadAheadWindow or a MemoryWindow:
// View(offset, bytes) moves the window forward to `offset` (never back),
// holding up to `bytes` from there. Once a view has come up short the end of
// the data is known, and no later view asks the source for bytes past it:
// near the end of a file every frame would otherwise cost a read that
// returns nothing.
template <class Window>
class WindowCursor {
public:
    explicit WindowCursor(Window &window) noexcept : window_(window) {}

    WindowView View(uint64_t offset, int32_t bytes) noexcept {
        if (offset >= dataEnd_) {
            bytes = 0;
        } else if (static_cast<uint64_t>(bytes) > dataEnd_ - offset) {
            bytes = static_cast<int32_t>(dataEnd_ - offset);
        }
        uint64_t step = offset - viewStart_;
        WindowView view;
        while (step > static_cast<uint64_t>(INT32_MAX)) {
            view = window_.Advance(INT32_MAX, bytes);
            step -= INT32_MAX;
        }
        view = window_.Advance(static_cast<int32_t>(step), bytes);
        viewStart_ = offset;
        if (view.available < bytes) dataEnd_ = offset + static_cast<uint64_t>(view.available);
        return view;
    }

    // Where the data ends, once a view has come up short; else UINT64_MAX.
    uint64_t dataEnd() const noexcept { return dataEnd_; }

private:
    Window &window_;
    uint64_t viewStart_ = 0;
    uint64_t dataEnd_ = UINT64_MAX;
};

}  // namespace songtime


#endif  // SONGTIME_WINDOW_H
