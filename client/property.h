// The settings of the client records. A setting is a property member: a
// getter and a setter held as function objects bound to the object that
// stores the value; a setter checks before it stores, and an optional setting,
// once set, stays set. A record that holds properties builds fresh ones when
// it is copied or moved (so that they are bound to the new record) and copies
// the stored values only.
//
//   class MyParameters {
//    public:
//     MyParameters()
//         : num_reads{OptionalGetter(num_reads_), AtLeastSetter<std::int32_t>(num_reads_, 1, "num_reads must be >= 1")},
//           label{OptionalGetter(label_), PlainSetter(label_)} {}
//     MyParameters(const MyParameters& o) : MyParameters() { num_reads_ = o.num_reads_; label_ = o.label_; }
//     OptionalProperty<std::int32_t> num_reads;
//     OptionalProperty<std::string> label;
//    private:
//     std::optional<std::int32_t> num_reads_;
//     std::optional<std::string> label_;
//   };
//
// client/python_client_property.h turns such members into Python properties.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <stdexcept>

namespace liborv::client {

// A setting: `Get` is what the getter returns, `Set` what the setter takes.
// A getter that returns a reference must refer to stored data, never to a
// temporary.
template <class Get, class Set>
struct Property {
  using GetType = Get;
  using SetType = Set;

  std::function<Get()> getter;
  std::function<void(Set)> setter;

  Get get() const { return getter(); }
  void set(Set value) const { setter(value); }
};

// A setting that is unset until first assigned: the getter returns the
// stored optional, the setter takes a plain value (of type Arg, T unless the
// setter takes a wider type to check its range) and marks it set.
template <class T, class Arg = T>
using OptionalProperty = Property<const std::optional<T>&, const Arg&>;

// The getter of an optional setting stored in `value`.
template <class T>
auto OptionalGetter(const std::optional<T>& value) {
  return [&value]() -> const std::optional<T>& { return value; };
}

// A setter that stores any value. The value is copied before the stored one
// is replaced: a map assigned over a map clears it first and fills it after,
// so a copy that ran out of memory part way would leave an empty setting.
template <class T>
auto PlainSetter(std::optional<T>& value) {
  return [&value](const T& v) {
    T copy(v);
    value = std::move(copy);
  };
}

// Raises std::invalid_argument "<name> contains a NUL character" for a file
// name holding one: the system reads a name up to its first NUL, so the file
// written or read would be another one than the name checked and shown.
inline void RefuseNul(const std::string& path, const char* name) {
  if (path.find('\0') != std::string::npos) throw std::invalid_argument(std::string(name) + " contains a NUL character");
}

// A setter of a file name: any text without a NUL (RefuseNul).
inline auto PathSetter(std::optional<std::string>& value, const char* name) {
  return [&value, name](const std::string& v) {
    RefuseNul(v, name);
    value = v;
  };
}

// A setter that refuses values below `least` with std::invalid_argument
// `message` (a NaN, below nothing, is stored).
template <class T>
auto AtLeastSetter(std::optional<T>& value, T least, const char* message) {
  return [&value, least, message](const T& v) {
    if (v < least) throw std::invalid_argument(message);
    value = v;
  };
}

}  // namespace liborv::client
