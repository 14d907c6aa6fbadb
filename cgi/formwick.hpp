// SPDX-License-Identifier: MIT
/*
 * formwick for C++: the interface of formwick.h with owned lists, views and
 * standard strings.  Header-only, C++17 or later, link the formwick library.
 *
 * Every operation here calls its C counterpart in formwick.h, which stays the
 * reference for what it does; this layer only converts types and owns
 * memory.  Conventions that hold throughout:
 *  - Texts handed in go to the C interface as NUL-terminated strings
 *    (ctext): a std::string holding a NUL byte is read only up to it.
 *    A std::string_view is not taken as a text, since nothing promises a NUL
 *    behind it; make a std::string of it, or pass data() of a view that a
 *    list handed out (see below).
 *  - Every std::string_view that a list hands out (names, values) views
 *    text owned by the list, NUL-terminated, so its data() may be given to C
 *    functions.  Views and ranges stay valid until the list is freed (its
 *    var_list destroyed, reset or assigned to, or after release() the
 *    caller's CGI_free_varlist); moving the list and adding values leave them
 *    valid.
 *  - Results of the codecs are std::string or std::vector<std::byte> that
 *    the caller owns; nothing needs free().  Where the C operation returns
 *    null (only for a null text or empty bytes), the result is empty.
 *  - Running out of memory inside the library ends the process as formwick.h
 *    says ("Formwick Library out of memory\n" on standard error, exit status
 *    1).  So does a byte count above INT32_MAX handed to an encoder, which
 *    the C interface counts in 32 bits.  Building the std::string or
 *    std::vector of a result may throw std::bad_alloc, as any standard
 *    container may; nothing is leaked then.
 *  - A list is used by one thread at a time; requests read from sources of
 *    their own may be read on several threads at once (see formwick.h,
 *    CGI_read_request).
 */
#ifndef FORMWICK_HPP
#define FORMWICK_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formwick.h"

namespace formwick {

/* A text for the C interface: a NUL-terminated string or null, taken from a
 * const char * or a std::string (which must outlive the call, as a
 * temporary argument does).  Null means what it means in formwick.h. */
class ctext {
 public:
  constexpr ctext(const char *text) noexcept : text_(text) {}
  ctext(const std::string &text) noexcept : text_(text.c_str()) {}
  ctext(std::string_view) = delete;  // no NUL is promised behind a view

  constexpr const char *get() const noexcept { return text_; }

 private:
  const char *text_ = nullptr;
};

namespace detail {

struct free_block {
  void operator()(void *block) const noexcept { std::free(block); }
};

// Takes ownership of a block from the C interface, so that it is released
// however the conversion ends.
inline std::string take_text(char *text) {
  std::unique_ptr<char, free_block> owned(text);
  return text != nullptr ? std::string(text) : std::string();
}

inline std::vector<std::byte> take_bytes(void *bytes, std::int32_t length) {
  std::unique_ptr<void, free_block> owned(bytes);
  if (bytes == nullptr) return {};
  const auto *first = static_cast<const std::byte *>(bytes);
  return std::vector<std::byte>(first, first + length);
}

// The C encoders count bytes in 32 bits.  A larger count is refused the way
// the library refuses a result too large for it.
inline std::int32_t byte_count(std::size_t size) noexcept {
  if (size > static_cast<std::size_t>(INT32_MAX)) {
    std::fputs("Formwick Library out of memory\n", stderr);
    std::exit(1);
  }
  return static_cast<std::int32_t>(size);
}

}  // namespace detail

/* ---- Values and variables ---------------------------------------------- */

/* The values of one name in order of arrival, as a forward range of
 * std::string_view read from the list's value chain.  Empty for an absent
 * name.  Later additions to the name show up at the end of the range. */
class value_range {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    constexpr iterator() noexcept = default;
    constexpr explicit iterator(const varvalue *cell) noexcept : cell_(cell) {}
    std::string_view operator*() const noexcept { return cell_->value; }
    iterator &operator++() noexcept {
      cell_ = cell_->next;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(iterator a, iterator b) noexcept { return a.cell_ == b.cell_; }
    friend bool operator!=(iterator a, iterator b) noexcept { return a.cell_ != b.cell_; }

   private:
    const varvalue *cell_ = nullptr;
  };

  constexpr value_range() noexcept = default;
  constexpr explicit value_range(const varvalue *first) noexcept : first_(first) {}
  iterator begin() const noexcept { return iterator(first_); }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return first_ == nullptr; }

 private:
  const varvalue *first_ = nullptr;
};

/* One name of a list with its values, as a walk over the list yields it. */
class variable {
 public:
  variable(varlist *list, const varlist *node) noexcept : list_(list), node_(node) {}

  std::string_view name() const noexcept { return node_->name; }
  /* The first value; every name has one. */
  std::string_view value() const noexcept { return node_->first->value; }
  value_range values() const noexcept { return value_range(node_->first); }
  /* The number of values, at least 1. */
  std::size_t size() const noexcept { return static_cast<std::size_t>(node_->count); }
  /* CGI_is_upload for value number index of this name. */
  bool is_upload(std::size_t index) const noexcept {
    return index <= static_cast<std::size_t>(INT32_MAX) &&
           CGI_is_upload(list_, node_->name, static_cast<int>(index)) != 0;
  }

 private:
  varlist *list_;
  const varlist *node_;
};

/* ---- The variable list ------------------------------------------------- */

/* Owns a variable list and releases it with CGI_free_varlist.  Move-only; a
 * moved-from list is empty.  Iterating yields a variable per name in order
 * of first arrival; it reads the list's read-only links and leaves the C
 * walk (CGI_first_name, CGI_next_name) where it was.  Adding values while
 * iterating is allowed; a name added during the walk may or may not be met. */
class var_list {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = variable;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = variable;

    constexpr iterator() noexcept = default;
    constexpr iterator(varlist *list, const varlist *node) noexcept : list_(list), node_(node) {}
    variable operator*() const noexcept { return variable(list_, node_); }
    iterator &operator++() noexcept {
      node_ = node_->next;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(iterator a, iterator b) noexcept { return a.node_ == b.node_; }
    friend bool operator!=(iterator a, iterator b) noexcept { return a.node_ != b.node_; }

   private:
    varlist *list_ = nullptr;
    const varlist *node_ = nullptr;
  };

  /* The empty list. */
  constexpr var_list() noexcept = default;
  /* Takes ownership of list (null for the empty list), which no one else may
   * release. */
  explicit var_list(varlist *list) noexcept : head_(list) {}
  var_list(var_list &&other) noexcept : head_(other.head_), owns_uploads_(other.owns_uploads_) {
    other.head_ = nullptr;
    other.owns_uploads_ = false;
  }
  var_list &operator=(var_list &&other) noexcept {
    if (this != &other) {
      reset();
      head_ = other.head_;
      owns_uploads_ = other.owns_uploads_;
      other.head_ = nullptr;
      other.owns_uploads_ = false;
    }
    return *this;
  }
  var_list(const var_list &) = delete;
  var_list &operator=(const var_list &) = delete;
  ~var_list() { reset(); }

  /* The head, for calls to the C interface; it stays owned here.  A C call
   * that builds on it returns a new head: hand that to reset(release()) or,
   * simpler, use the members below. */
  varlist *get() const noexcept { return head_; }
  /* Gives up ownership: returns the head, which the caller releases with
   * CGI_free_varlist, and leaves this list empty. */
  varlist *release() noexcept {
    varlist *head = head_;
    head_ = nullptr;
    owns_uploads_ = false;
    return head;
  }
  /* Releases the list held (removing its uploads first when it owns them)
   * and takes ownership of list instead, which does not own its uploads. */
  void reset(varlist *list = nullptr) noexcept {
    varlist *old = head_;
    bool remove = owns_uploads_;
    head_ = list;
    owns_uploads_ = false;
    if (old != list) {
      if (remove) CGI_remove_uploads(old);
      CGI_free_varlist(old);
    }
  }
  bool empty() const noexcept { return head_ == nullptr; }

  /* CGI_remove_uploads: removes the temporary files of this list's uploads
   * now; returns how many were removed. */
  std::size_t remove_uploads() noexcept {
    return static_cast<std::size_t>(CGI_remove_uploads(head_));
  }
  /* Whether the list owns its uploads: an owning list removes their
   * temporary files when it releases the list (destroyed, reset or assigned
   * to), so that a request's files end with its list.  Moving the list
   * moves the ownership along; release() gives it up with the head.  Lists
   * from read_request own their uploads; others start without. */
  bool owns_uploads() const noexcept { return owns_uploads_; }
  var_list &own_uploads(bool owns = true) noexcept {
    owns_uploads_ = owns;
    return *this;
  }

  /* CGI_add_var: appends a copy of value to name.  Returns *this. */
  var_list &add(ctext name, ctext value) noexcept {
    head_ = CGI_add_var(head_, name.get(), value.get());
    return *this;
  }
  /* CGI_decode_query: adds the pairs of a URL-encoded text. */
  var_list &decode_query(ctext query) noexcept {
    head_ = CGI_decode_query(head_, query.get());
    return *this;
  }
  /* CGI_get_cookie: adds the pairs of HTTP_COOKIE, not decoded. */
  var_list &get_cookie() noexcept {
    head_ = CGI_get_cookie(head_);
    return *this;
  }
  /* CGI_get_query: adds the pairs of QUERY_STRING. */
  var_list &get_query() noexcept {
    head_ = CGI_get_query(head_);
    return *this;
  }
  /* CGI_get_post: adds the variables of the request body on standard input,
   * uploaded files spooled to temporary files made from tmpl; the caller
   * removes those files (remove_uploads, or own_uploads). */
  var_list &get_post(ctext tmpl) noexcept {
    head_ = CGI_get_post(head_, tmpl.get());
    return *this;
  }

  /* CGI_lookup: the first value of name, or nullopt when name is absent. */
  std::optional<std::string_view> lookup(ctext name) const noexcept {
    const char *value = CGI_lookup(head_, name.get());
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  }

  /* Every value of name in order of arrival; an empty range when name is
   * absent.  Unlike the CGI_lookup_all array, the range allocates nothing and
   * outlives additions to the name, since it walks the value chain. */
  value_range lookup_all(ctext name) const noexcept {
    // CGI_lookup hands out the text stored inline in the name's first value
    // cell; that cell starts the chain.
    const char *value = CGI_lookup(head_, name.get());
    if (value == nullptr) return value_range();
    static_assert(std::is_standard_layout_v<varvalue>);
    return value_range(reinterpret_cast<const varvalue *>(value - offsetof(varvalue, value)));
  }

  /* CGI_is_upload: whether value number index of name is the path of a
   * temporary file that this list's multipart reader made. */
  bool is_upload(ctext name, std::size_t index) const noexcept {
    return index <= static_cast<std::size_t>(INT32_MAX) &&
           CGI_is_upload(head_, name.get(), static_cast<int>(index)) != 0;
  }

  iterator begin() const noexcept { return iterator(head_, head_); }
  iterator end() const noexcept { return iterator(head_, nullptr); }

 private:
  varlist *head_ = nullptr;
  bool owns_uploads_ = false;
};

/* CGI_get_all: a new list of the request's cookies, query string and body, in
 * that order; uploaded files are spooled to temporary files made from tmpl,
 * which the caller removes.  Empty when the request holds no variables. */
inline var_list get_all(ctext tmpl) noexcept {
  return var_list(CGI_get_all(tmpl.get()));
}

/* ---- Reading a request with limits -------------------------------------- */

/* CGI_default_limits: the documented defaults, to adjust field by field. */
inline CGI_limits default_limits() noexcept {
  return CGI_default_limits();
}

/* CGI_describe_limit: a short text naming the limit, for messages. */
inline std::string_view describe(CGI_limit limit) noexcept {
  return CGI_describe_limit(limit);
}

/* A request read by read_request: its variables, and how the reading ended. */
struct request {
  var_list variables;
  CGI_outcome outcome{};
};

/* CGI_read_request: reads the request of source (null: the process's own
 * environment and standard input) within limits (null: none), uploads
 * spooled to temporary files made from tmpl.  The list owns its uploads (see
 * var_list::owns_uploads): their files are removed with it unless the caller
 * stores them elsewhere first or calls own_uploads(false).  A request that a
 * limit refused has an empty list and no files left. */
inline request read_request(const CGI_source *source, ctext tmpl,
                            const CGI_limits *limits) noexcept {
  request result;
  result.variables.reset(CGI_read_request(source, tmpl.get(), limits, &result.outcome));
  result.variables.own_uploads();
  return result;
}

/* ---- URL encoding and HTML entities ------------------------------------ */

/* CGI_encode_url: text URL-encoded, the bytes of keep (null for none) left
 * as they are. */
inline std::string encode_url(ctext text, ctext keep = nullptr) {
  return detail::take_text(CGI_encode_url(text.get(), keep.get()));
}

/* CGI_decode_url: text URL-decoded.  The C result carries no length, so a
 * "%00" ends the result. */
inline std::string decode_url(ctext text) {
  return detail::take_text(CGI_decode_url(text.get()));
}

/* CGI_encode_varlist: "name=value&..." of every value of list, the values of
 * one name together; empty for the empty list. */
inline std::string encode_query(const var_list &list, ctext keep = nullptr) {
  return detail::take_text(CGI_encode_varlist(list.get(), keep.get()));
}

/* CGI_encode_entity: text with &, <, >, ", ', CR and LF as character
 * references, for HTML. */
inline std::string encode_entity(ctext text) {
  return detail::take_text(CGI_encode_entity(text.get()));
}

/* ---- Base64 and hexadecimal -------------------------------------------- */
/* The encoders take any bytes, NUL included, as a pointer and size, a
 * std::vector<std::byte> or a std::string_view; more than INT32_MAX bytes
 * end the process (see above).  The decoders return every decoded byte. */

/* CGI_encode_base64: standard base64 with "=" padding, no line breaks. */
inline std::string encode_base64(const void *bytes, std::size_t size) {
  return detail::take_text(CGI_encode_base64(bytes, detail::byte_count(size)));
}
inline std::string encode_base64(const std::vector<std::byte> &bytes) {
  return encode_base64(bytes.data(), bytes.size());
}
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64(bytes.data(), bytes.size());
}

/* CGI_decode_base64: the bytes of a base64 text, read leniently (bytes
 * outside the alphabet are skipped). */
inline std::vector<std::byte> decode_base64(ctext text) {
  std::int32_t length = 0;
  void *bytes = CGI_decode_base64(text.get(), &length);
  return detail::take_bytes(bytes, length);
}

/* CGI_encode_hex: two upper-case hex digits per byte. */
inline std::string encode_hex(const void *bytes, std::size_t size) {
  return detail::take_text(CGI_encode_hex(bytes, detail::byte_count(size)));
}
inline std::string encode_hex(const std::vector<std::byte> &bytes) {
  return encode_hex(bytes.data(), bytes.size());
}
inline std::string encode_hex(std::string_view bytes) {
  return encode_hex(bytes.data(), bytes.size());
}

/* CGI_decode_hex: the bytes of a hex text of either case; nullopt when text
 * is null, of odd length or holds any other byte. */
inline std::optional<std::vector<std::byte>> decode_hex(ctext text) {
  std::int32_t length = 0;
  void *bytes = CGI_decode_hex(text.get(), &length);
  if (bytes == nullptr) return std::nullopt;
  return detail::take_bytes(bytes, length);
}

}  // namespace formwick

#endif /* FORMWICK_HPP */
