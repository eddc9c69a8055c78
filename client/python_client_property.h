// The Python properties of the client classes, over the property members of
// the client records (client/property.h). Each property takes its docstring
// from the class's table under its own name.
//
//   // a parameter: reads None while unset, assigns through the record's
//   // setter with its check, the setter returning None
//   DefParameterProperty(params_cls, "num_reads", &MyParameters::num_reads, docs);
//   // a client setting (url, token, proxy, dump paths): the same, but the
//   // setter hands back the value it stored, and its TypeError shows no value
//   DefSettingProperty(client_cls, "url", &MyClient::url, docs);
//   // a read-only view of a member record (parameters, timing, status, ...)
//   // that keeps its owner alive
//   DefMemberView(client_cls, "parameters", &MyClient::parameters, docs);
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/property.h"
#include "python/docstrings.h"
#include "python/frozen_sequence.h"
#include "python/lifetime.h"
#include "python/text_arg.h"

namespace liborv::client {

// What a setter loads from Python for a setting of type T: T itself, except
// that text is loaded as corvane::TextArg, so that bytes the getter could not
// hand back as a str are refused before anything is stored.
template <class T>
struct SetterArg {
  using type = T;
  static const T& Value(const T& v) { return v; }
};
template <>
struct SetterArg<std::string> {
  using type = corvane::TextArg;
  static const std::string& Value(const corvane::TextArg& v) { return v.value; }
};

// A map keyed by text (a Fujitsu flag dictionary) is loaded by the binding
// library, which takes bytes keys raw; each key must be UTF-8 text before the
// map is stored, for the reason above.
template <class Map>
struct MapArg {
  Map value;
};
template <class V, class Hash, class Eq, class Alloc>
struct SetterArg<std::unordered_map<std::string, V, Hash, Eq, Alloc>> {
  using Map = std::unordered_map<std::string, V, Hash, Eq, Alloc>;
  using type = MapArg<Map>;
  static const Map& Value(const type& m) {
    for (const auto& entry : m.value)
      corvane::RequireUtf8(entry.first.data(), static_cast<Py_ssize_t>(entry.first.size()));
    return m.value;
  }
};

// A list setting (a D-Wave schedule, chains, offsets) is read from a copy
// (see python/frozen_sequence.h), of sequences only.
template <class T, class Alloc>
struct SetterArg<std::vector<T, Alloc>> {
  using Vec = std::vector<T, Alloc>;
  using type = corvane::SequenceArg<Vec, true>;
  static const Vec& Value(const type& v) { return v.value; }
};

// The __init__ of a client made from three texts (its address and
// credentials), each loaded as corvane::TextArg and empty by default, under
// the given keyword names; the TypeError of a call that does not match it
// shows no value given, since one of them may be a credential.
template <class Client>
void DefInitFromThreeTexts(pybind11::class_<Client>& cls, const char* a, const char* b, const char* c) {
  namespace py = pybind11;
  cls.def(py::init([](const corvane::TextArg& x, const corvane::TextArg& y, const corvane::TextArg& z) {
            return std::make_unique<Client>(x.value, y.value, z.value);
          }),
          py::arg(a) = "", py::arg(b) = "", py::arg(c) = "");
  corvane::HideArgumentValues(cls.attr("__init__"));
}

namespace python_property_detail {

// The value a setter hands back, made as a Python object before the value is
// stored: made afterwards (a long text), a lack of memory would raise from a
// call that had already changed the setting. Shown in signatures as T is.
template <class T>
struct HandedBack {
  pybind11::object object;
};

// The getter returns a copy of what the record's getter gives (an optional
// reads None while unset); the setter hands the value to the record's setter
// and, when kHandsBack, returns it.
// `Base` is the class that declares the member: the owner itself, or one of
// its bases (the shared settings of client/service_settings.h).
template <bool kHandsBack, class Owner, class Base, class Get, class Set>
void DefProperty(pybind11::class_<Owner>& cls, const char* name, Property<Get, Set> Base::*member,
                 DocstringTable& docs) {
  static_assert(std::is_base_of_v<Base, Owner>);
  using Value = std::remove_cvref_t<Get>;
  using Arg = SetterArg<std::remove_cvref_t<Set>>;
  auto getter = [member](const Owner& o) -> Value { return (o.*member).get(); };
  auto setter = [member](Owner& o, const typename Arg::type& value) {
    if constexpr (kHandsBack) {
      using Given = std::remove_cvref_t<decltype(Arg::Value(value))>;
      HandedBack<Given> back{pybind11::cast(Arg::Value(value))};
      (o.*member).set(Arg::Value(value));
      return back;
    } else {
      (o.*member).set(Arg::Value(value));
    }
  };
  if constexpr (kHandsBack) {
    // Given as a function of its own: the binding library makes a setter it
    // wraps itself answer None whatever the function returns. A setting may
    // be a credential (a token, a password, an address with a password in
    // it): the TypeError of a value it refuses shows the value's type, as
    // the constructors' do.
    pybind11::cpp_function set(setter);
    corvane::HideArgumentValues(set);
    cls.def_property(name, getter, set, GetDocstring(docs, name));
  } else {
    cls.def_property(name, getter, setter, GetDocstring(docs, name));
  }
}

}  // namespace python_property_detail

template <class Owner, class Base, class Get, class Set>
void DefParameterProperty(pybind11::class_<Owner>& cls, const char* name, Property<Get, Set> Base::*member,
                          DocstringTable& docs) {
  python_property_detail::DefProperty<false>(cls, name, member, docs);
}

template <class Owner, class Base, class Get, class Set>
void DefSettingProperty(pybind11::class_<Owner>& cls, const char* name, Property<Get, Set> Base::*member,
                        DocstringTable& docs) {
  python_property_detail::DefProperty<true>(cls, name, member, docs);
}

template <class Owner, class Member>
void DefMemberView(pybind11::class_<Owner>& cls, const char* name, Member Owner::*member, DocstringTable& docs) {
  cls.def_property_readonly(name, corvane::TiedMember(member), GetDocstring(docs, name));
}

}  // namespace liborv::client

namespace pybind11::detail {

template <class T>
struct type_caster<liborv::client::python_property_detail::HandedBack<T>> {
  PYBIND11_TYPE_CASTER(liborv::client::python_property_detail::HandedBack<T>, make_caster<T>::name);
  bool load(handle, bool) { return false; }
  static handle cast(const liborv::client::python_property_detail::HandedBack<T>& v, return_value_policy, handle) {
    return v.object.inc_ref();
  }
};

// A map read from a copy of a dict: the binding library walks the dict it
// is given while each value's conversion runs Python code (a __bool__), and
// a conversion that changed the dict would give a map of entries from both
// its old and its new contents.
template <class Map>
struct type_caster<liborv::client::MapArg<Map>> {
  PYBIND11_TYPE_CASTER(liborv::client::MapArg<Map>, make_caster<Map>::name);

  bool load(handle src, bool convert) {
    if (!src) return false;
    // Other mappings are read through their items(), whose walk over a
    // changed dict Python refuses itself.
    object copy = reinterpret_borrow<object>(src);
    if (PyDict_Check(src.ptr())) {
      copy = reinterpret_steal<object>(PyDict_Copy(src.ptr()));
      if (!copy) throw error_already_set();
    }
    make_caster<Map> inner;
    if (!inner.load(copy, convert)) return false;
    value.value = cast_op<Map&&>(std::move(inner));
    return true;
  }
};

}  // namespace pybind11::detail
