// The Python properties of the client classes, over the property members of
// the client records (client/property.h). Each property takes its docstring
// from the class's table under its own name.
//
//   // a parameter: reads None while unset, assigns through the record's
//   // setter with its check, the setter returning None
//   DefParameterProperty(params_cls, "num_reads", &MyParameters::num_reads, docs);
//   // a client setting (url, token, proxy, dump paths): the same, but the
//   // setter hands back the value it stored
//   DefSettingProperty(client_cls, "url", &MyClient::url, docs);
//   // a read-only view of a member record (parameters, timing, status, ...)
//   // that keeps its owner alive
//   DefMemberView(client_cls, "parameters", &MyClient::parameters, docs);
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <type_traits>

#include "client/property.h"
#include "python/docstrings.h"

namespace liborv::client {

namespace python_property_detail {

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
  using Arg = std::remove_cvref_t<Set>;
  cls.def_property(
      name, [member](const Owner& o) -> Value { return (o.*member).get(); },
      [member](Owner& o, const Arg& value) {
        (o.*member).set(value);
        if constexpr (kHandsBack) return value;
      },
      GetDocstring(docs, name));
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
  cls.def_property_readonly(
      name, [member](Owner& o) -> Member& { return o.*member; }, pybind11::return_value_policy::reference_internal,
      GetDocstring(docs, name));
}

}  // namespace liborv::client
