// A buffer of bytes that begins on a page: reads and writes through it
// copy whole pages between it and the page cache. Its bytes are not
// cleared, so a page that is never used never comes into memory.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace tvx::platform {

class page_buffer {
public:
    explicit page_buffer(std::size_t size)
        : bytes_(static_cast<unsigned char*>(::operator new(size, page))), size_(size) {}

    std::span<unsigned char> span() const noexcept { return {bytes_.get(), size_}; }
    unsigned char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    // The smallest page of the machines the program runs on.
    static constexpr std::align_val_t page{4096};
    struct release {
        void operator()(unsigned char* p) const noexcept { ::operator delete(p, page); }
    };
    std::unique_ptr<unsigned char[], release> bytes_;
    std::size_t size_;
};

}  // namespace tvx::platform
