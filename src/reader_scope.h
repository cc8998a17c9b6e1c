// The context of a reader's call in progress, for the record readers and icon builders whose
// argument lists the format's interface fixes: each reader keeps a file-scope pointer to its
// context, set by a reader_scope for the call's lifetime and null between calls.
#pragma once

namespace pemra {

template <class Context>
class reader_scope {
 public:
  reader_scope(Context*& current, Context& context) : current_(current) { current_ = &context; }
  ~reader_scope() { current_ = nullptr; }
  reader_scope(const reader_scope&) = delete;
  reader_scope& operator=(const reader_scope&) = delete;

 private:
  Context*& current_;
};

}  // namespace pemra
