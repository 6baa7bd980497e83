// Reference counting for the download engine: IObject, the details::Object<T> wrapper that every
// engine class is instantiated as, and Ref<T>, an owning pointer that holds one reference.
//
// Thread safety: AddRef and Release may be called from any thread; the count is changed under the
// object's own re-entrant mutex. The last Release destroys the object on the calling thread.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

namespace downloader {

class IObject {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  ~IObject() = default;
};

namespace details {

// A concrete engine class T only ever exists as Object<T>, created with count 1.
template <class T>
class Object final : public T {
 public:
  template <class... Args>
  explicit Object(Args&&... args) : T(std::forward<Args>(args)...) {}

  void AddRef() override {
    std::lock_guard lock(ref_mutex_);
    ++ref_count_;
  }

  void Release() override {
    bool last = false;
    {
      std::lock_guard lock(ref_mutex_);
      last = --ref_count_ == 0;
    }
    if (last) delete this;
  }

 private:
  std::recursive_mutex ref_mutex_;
  std::int32_t ref_count_ = 1;
};

// New Object<T> with count 1, or nullptr when memory (or anything in T's constructor) fails.
template <class T, class... Args>
Object<T>* Create(Args&&... args) noexcept {
  try {
    return new (std::nothrow) Object<T>(std::forward<Args>(args)...);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace details

// Holds one reference. Ref<T>::Adopt takes over a reference that the caller already owns (a
// factory's result); Ref<T>(p) takes a new one.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace downloader
