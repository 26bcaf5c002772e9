#pragma once
// Owners of one handle each: not copyable, movable, releasing on every path.
#include <cstdio>
#include <utility>

namespace _Util {

// Owns a pointer handle `T*` and releases it with a release action. Derived owners may
// override release() for handles whose release needs more than one call.
template <class T, int Tag = 0>
class _TSmartPtrEX {
public:
    using Releaser = void (*)(T*);

    _TSmartPtrEX() = default;
    _TSmartPtrEX(T* handle, Releaser releaser) : handle_(handle), releaser_(releaser) {}
    _TSmartPtrEX(const _TSmartPtrEX&) = delete;
    _TSmartPtrEX& operator=(const _TSmartPtrEX&) = delete;
    _TSmartPtrEX(_TSmartPtrEX&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), releaser_(other.releaser_) {}
    _TSmartPtrEX& operator=(_TSmartPtrEX&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, nullptr);
            releaser_ = other.releaser_;
        }
        return *this;
    }
    virtual ~_TSmartPtrEX() { releaseHandle(); }

    // Releases the handle now; the owner is empty afterwards.
    virtual void release() { releaseHandle(); }

    T* get() const { return handle_; }
    T* operator->() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Gives up ownership without releasing.
    T* detach() { return std::exchange(handle_, nullptr); }
    void reset(T* handle) {
        release();
        handle_ = handle;
    }

protected:
    void releaseHandle() {
        if (handle_ && releaser_)
            releaser_(handle_);
        handle_ = nullptr;
    }

    T* handle_ = nullptr;
    Releaser releaser_ = nullptr;
};

// Owns a value handle (an integer descriptor, an opaque token) that has an invalid value.
template <class T, int Tag = 0>
class _TSmartVar {
public:
    using Releaser = void (*)(T);

    _TSmartVar(T invalid, Releaser releaser)
        : value_(invalid), invalid_(invalid), releaser_(releaser) {}
    _TSmartVar(T value, T invalid, Releaser releaser)
        : value_(value), invalid_(invalid), releaser_(releaser) {}
    _TSmartVar(const _TSmartVar&) = delete;
    _TSmartVar& operator=(const _TSmartVar&) = delete;
    _TSmartVar(_TSmartVar&& other) noexcept
        : value_(std::exchange(other.value_, other.invalid_)),
          invalid_(other.invalid_),
          releaser_(other.releaser_) {}
    virtual ~_TSmartVar() { releaseValue(); }

    virtual void release() { releaseValue(); }

    T get() const { return value_; }
    bool valid() const { return value_ != invalid_; }
    explicit operator bool() const { return valid(); }
    T detach() { return std::exchange(value_, invalid_); }
    void reset(T value) {
        release();
        value_ = value;
    }

protected:
    void releaseValue() {
        if (value_ != invalid_ && releaser_)
            releaser_(value_);
        value_ = invalid_;
    }

    T value_;
    T invalid_;
    Releaser releaser_ = nullptr;
};

// Owns one C stream.
class FilePtr : public _TSmartPtrEX<std::FILE> {
public:
    FilePtr() : _TSmartPtrEX(nullptr, &closeFile) {}
    explicit FilePtr(std::FILE* f) : _TSmartPtrEX(f, &closeFile) {}
    FilePtr(FilePtr&&) noexcept = default;
    FilePtr& operator=(FilePtr&&) noexcept = default;

    // Closes now and reports whether everything buffered reached the file.
    bool close() {
        if (!handle_)
            return false;
        bool ok = std::fclose(detach()) == 0;
        return ok;
    }

private:
    static void closeFile(std::FILE* f) { std::fclose(f); }
};

}  // namespace _Util
