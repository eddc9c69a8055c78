// The Python class of one quadratic model kind, written once over (variable
// kind, coefficient type) and instantiated by the four per-kind units only.
//
// ModelMethods holds the bodies (convert, call the core, convert back);
// RegisterQuadraticModelClass is the registration table, in the order Python
// tries the overloads of each name (first without, then with implicit
// conversion of the arguments).
#pragma once

#include <Python.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "python/constraint_objects.h"  // before any use of the term-list types

#include "core/poly_ops.h"
#include "core/quadratic_model.h"
#include "python/append_into_temporary.h"
#include "python/caller_poly.h"
#include "python/class_objects.h"
#include "python/docstrings.h"
#include "python/forced_unwind.h"
#include "python/lifetime.h"
#include "python/poly_slots.h"
#include "python/py_args.h"
#include "python/quadratic_model_registration.h"
#include "python/term_ref_list.h"

namespace corvane {

using liborv::Index;
using liborv::QuadratizationMethod;

template <class Kind, class C>
struct ModelMethods {
  static constexpr bool kIsInt = std::is_same_v<C, int>;
  using OC = std::conditional_t<kIsInt, double, int>;  // the other coefficient type

  using Model = liborv::QuadraticModel<Kind, C, C, C>;
  using Real = liborv::QuadraticModel<Kind, double, double, double>;
  using IntModel = liborv::QuadraticModel<Kind, int, int, int>;
  using P = liborv::Poly<Kind, C>;
  using M = liborv::MatrixOf<Kind, C>;
  using Con = liborv::Constraint<Kind, C>;
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using List = std::vector<Term>;
  using OCon = liborv::Constraint<Kind, OC>;
  using OTerm = liborv::ConstraintTerm<Kind, OC, OC>;
  using OList = std::vector<OTerm>;
  using Refs = TermRefList<Model>;
  using Checks = TermRefCheckList<Model>;
  // The constant of a matrix: a float for the real kinds (an int only in the
  // converting pass), an int for the integer kinds (never a float).
  using Constant = std::conditional_t<kIsInt, IntArg, FloatArg>;

  // ---- constructors 1 to 17 ------------------------------------------------------------

  // Copies, and the models of `model + x`, read the long polynomials where
  // the caller's model holds them until either is changed.
  static Model Copy(const Model& m) { return ShareCallerModel(m); }
  // The model reads a long objective's entries where the caller's
  // polynomial holds them until either is changed.
  template <class X>
  static Model FromPoly(const P& poly, const X& constraint, QuadratizationMethod method) {
    return Model(ShareCallerPoly(poly), constraint, method);
  }
  static Model FromPolyList(const P& poly, const List& list, QuadratizationMethod method) {
    return Model(ShareCallerPoly(poly), List(list), method);
  }
  template <class X>
  static Model FromMatrix(const M& matrix, const X& constraint, QuadratizationMethod method) {
    return Model(M(matrix), C(0), constraint, method);
  }
  static Model FromMatrixList(const M& matrix, const List& list, QuadratizationMethod method) {
    return Model(M(matrix), C(0), List(list), method);
  }
  template <class X>
  static Model FromMatrixConstant(const M& matrix, Constant constant, const X& constraint,
                                  QuadratizationMethod method) {
    return Model(M(matrix), static_cast<C>(constant.value), constraint, method);
  }
  static Model FromMatrixConstantList(const M& matrix, Constant constant, const List& list,
                                      QuadratizationMethod method) {
    return Model(M(matrix), static_cast<C>(constant.value), List(list), method);
  }
  static Model FromPolyAlone(const P& poly, QuadratizationMethod method) {
    return Model(ShareCallerPoly(poly), method);
  }
  static Model FromMatrixAlone(const M& matrix, QuadratizationMethod method) {
    return Model(M(matrix), C(0), method);
  }
  static Model FromMatrixConstantAlone(const M& matrix, Constant constant, QuadratizationMethod method) {
    return Model(M(matrix), static_cast<C>(constant.value), method);
  }
  template <class X>
  static Model FromConstraints(const X& constraint, QuadratizationMethod method) {
    return Model(constraint, method);
  }
  static Model FromList(const List& list, QuadratizationMethod method) { return Model(List(list), method); }

  // ---- properties ------------------------------------------------------------------------

  // The polynomials handed out read the model's own entries until either
  // side is changed.
  static P InputPoly(Model& m) {
    m.EnsureInputPoly();
    return liborv::ShareForReading(*m.input_poly_);
  }
  static P LogicalPoly(Model& m) {
    m.EnsureLogicalPoly();
    return liborv::ShareForReading(*m.logical_poly_);
  }
  // The matrix item refers to the model's own matrix and keeps the model alive.
  static py::typing::Tuple<M, C> LogicalMatrix(SelfObject<Model> typed) {
    Model& m = typed.object.template cast<Model&>();
    auto [matrix, constant] = m.GetLogicalMatrix();
    return py::typing::Tuple<M, C>(py::make_tuple(InternalReference(&matrix, typed.object), constant));
  }
  static P LogicalModelPoly(Model& m) { return m.GetLogicalModelPoly(); }
  static std::pair<M, C> LogicalModelMatrix(Model& m) { return m.GetLogicalModelMatrix(); }
  static Refs InputConstraints(const Model& m) {
    Refs r;
    r.positions.reserve(m.constraint_terms_.size());
    for (std::size_t i = 0; i < m.constraint_terms_.size(); ++i) r.positions.push_back(i);
    return r;
  }
  static std::size_t NumInputVars(const Model& m) { return m.NumInputVars(); }
  static Index NumLogicalVars(const Model& m) { return m.NumLogicalVars(); }
  static py::dict LogicalMapping(const Model& m) {
    py::dict d;
    for (const auto& [input, logical] : m.LogicalMapping()) d[py::int_(input)] = py::int_(logical);
    return d;
  }

  // ---- check_constraints ----------------------------------------------------------------------

  template <class Values>
  static Checks Check(Model& m, const Values& values) {
    Checks r;
    r.items.reserve(m.constraint_terms_.size());
    for (const auto& [ref, satisfied] : m.CheckConstraints(values)) r.items.emplace_back(ref.position(), satisfied);
    return r;
  }
  static Checks CheckList(Model& m, const ListArg<int>& values) { return Check(m, values.items); }
  static Checks CheckDict(Model& m, const DictArg<Index, int>& values) { return Check(m, values.items); }
  // The callable runs Python code, which may add terms to this very model and
  // so move its term list: the polynomials and tests are copied first, and the
  // references resolve their terms by position when they are used.
  static Checks CheckCallable(Model& m, const py::function& value_of) {
    struct Snapshot {
      P poly;
      typename Con::EvalFunc test;
    };
    std::vector<Snapshot> snapshot;
    snapshot.reserve(m.constraint_terms_.size());
    for (const auto& t : m.constraint_terms_) snapshot.push_back({t.first.poly_, t.first.eval_func_});
    Checks r;
    r.items.reserve(snapshot.size());
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      const C value =
          snapshot[i].poly.EvaluateWith([&](Index v) { return py::cast<int>(CallPython(value_of, py::int_(v))); });
      r.items.emplace_back(i, snapshot[i].test(value));
    }
    return r;
  }

  // ---- operators ------------------------------------------------------------------------------

  template <class X>
  static Model& IAdd(Model& m, const X& x) {
    m += x;
    return m;
  }
  template <class X>
  static Model Add(const Model& m, const X& x) {
    Model r = ShareCallerModel(m);
    r += x;
    return r;
  }
  static std::size_t TermCount(const void* m) noexcept {
    return static_cast<const Model*>(m)->constraint_terms_.size();
  }
  // An integer model with a real operand: a new real model.
  template <class X>
  static Real AddToReal(const Model& m, const X& x) {
    Real r(ShareCallerModel(m));
    r += x;
    return r;
  }
};

// The constructors of the real classes from integer arguments (overloads 18
// to 51): a model of the arguments' own coefficient types is built with the
// default method and then converted into the real kind, so its numbering and
// its integer reductions are those of the integer build.
template <class Kind>
struct RealFromIntegerArguments {
  using Real = liborv::QuadraticModel<Kind, double, double, double>;
  using IntModel = liborv::QuadraticModel<Kind, int, int, int>;
  using RealPolyIntTerms = liborv::QuadraticModel<Kind, double, int, double>;
  using IntPolyRealTerms = liborv::QuadraticModel<Kind, int, double, double>;
  using P = liborv::Poly<Kind, double>;
  using Pi = liborv::Poly<Kind, int>;
  using M = liborv::MatrixOf<Kind, double>;
  using Mi = liborv::MatrixOf<Kind, int>;
  using Con = liborv::Constraint<Kind, double>;
  using Term = liborv::ConstraintTerm<Kind, double, double>;
  using List = std::vector<Term>;
  using Ci = liborv::Constraint<Kind, int>;
  using Ti = liborv::ConstraintTerm<Kind, int, int>;
  using Li = std::vector<Ti>;
  // Integer constraints with real weights, as the model with a real objective
  // and integer constraints holds them.
  using TiReal = liborv::ConstraintTerm<Kind, int, double>;
  using LiReal = std::vector<TiReal>;

  static constexpr auto kDefault = QuadratizationMethod::DEFAULT;

  static LiReal RealWeights(const Ti& t) { return LiReal{TiReal(t.first, static_cast<double>(t.second))}; }
  static LiReal RealWeights(const Li& list) {
    LiReal r;
    r.reserve(list.size());
    for (const auto& t : list) r.emplace_back(t.first, static_cast<double>(t.second));
    return r;
  }

  // The conversion reads the integer model's terms in place (no copy of
  // them is made first).
  static Real FromIntModel(const IntModel& m) { return Real(ShareCallerModel(m)); }

  // Real polynomial or matrix with integer constraints.
  static Real PolyCi(const P& p, const Ci& c) { return Real(RealPolyIntTerms(ShareCallerPoly(p), c, kDefault)); }
  template <class X>
  static Real PolyTiLi(const P& p, const X& x) {
    return Real(RealPolyIntTerms(ShareCallerPoly(p), RealWeights(x), kDefault));
  }
  static Real MatrixCi(const M& m, double k, const Ci& c) { return Real(RealPolyIntTerms(M(m), k, c, kDefault)); }
  template <class X>
  static Real MatrixTiLi(const M& m, double k, const X& x) {
    return Real(RealPolyIntTerms(M(m), k, RealWeights(x), kDefault));
  }

  // Integer polynomial or matrix with real constraints, or with integer ones.
  template <class X>
  static Real IntPolyReal(const Pi& p, const X& x) {
    return Real(IntPolyRealTerms(Pi(p), x, kDefault));
  }
  template <class X>
  static Real IntPolyInt(const Pi& p, const X& x) {
    return Real(IntModel(Pi(p), x, kDefault));
  }
  template <class X>
  static Real IntMatrixReal(const Mi& m, int k, const X& x) {
    return Real(IntPolyRealTerms(Mi(m), k, x, kDefault));
  }
  template <class X>
  static Real IntMatrixInt(const Mi& m, int k, const X& x) {
    return Real(IntModel(Mi(m), k, x, kDefault));
  }

  static Real IntPolyAlone(const Pi& p) { return Real(IntModel(Pi(p), kDefault)); }
  static Real IntMatrixAlone(const Mi& m, int k) { return Real(IntModel(Mi(m), k, kDefault)); }

  static Real FromCi(const Ci& c) { return Real(RealPolyIntTerms(c, kDefault)); }
  static Real FromTi(const Ti& t) { return Real(IntModel(t, kDefault)); }
  static Real FromLi(const Li& l) { return Real(IntModel(Li(l), kDefault)); }
};

// Registers names through the docstring registry of the model classes: the
// first request of a member's key gives its text, later ones the empty text.
template <class Kind, class C>
class ModelClassBuilder {
 public:
  using Model = liborv::QuadraticModel<Kind, C, C, C>;

  ModelClassBuilder(py::class_<Model>& cls, liborv::DocstringRegistry& docs) : cls_(cls), docs_(docs) {}

  const char* Doc(const char* name) { return liborv::GetDocstring<Kind, C>(docs_, name); }

  template <class F>
  ModelClassBuilder& Op(const char* name, F&& f, const char* doc = "") {
    cls_.def(name, std::forward<F>(f), py::is_operator(), doc);
    return *this;
  }

 private:
  py::class_<Model>& cls_;
  liborv::DocstringRegistry& docs_;
};

template <class Kind, class C>
void RegisterQuadraticModelClass(py::module_& m, const char* name, liborv::DocstringRegistry& docs) {
  using F = ModelMethods<Kind, C>;
  using Model = typename F::Model;
  using M = typename F::M;
  using Con = typename F::Con;
  using Term = typename F::Term;
  using List = typename F::List;
  using OCon = typename F::OCon;
  using OTerm = typename F::OTerm;
  using OList = typename F::OList;
  constexpr bool kIsInt = F::kIsInt;

  auto cls = ClassOf<Model>();
  ModelClassBuilder<Kind, C> b(cls, docs);
  const auto method = py::arg("method") = QuadratizationMethod::DEFAULT;

  {
    // The docstring of __init__ is its text alone, without generated lines.
    py::options options;
    options.disable_function_signatures();
    cls.def(py::init<>(), b.Doc("__init__"));
    cls.def(py::init(&F::Copy));
    cls.def(py::init(&F::template FromPoly<Con>), py::arg("poly"), py::arg("constraint"), method);
    cls.def(py::init(&F::template FromPoly<Term>), py::arg("poly"), py::arg("constraint"), method);
    cls.def(py::init(&F::FromPolyList), py::arg("poly"), py::arg("constraint"), method);
    cls.def(py::init(&F::template FromMatrix<Con>), py::arg("matrix"), py::arg("constraint"), method);
    cls.def(py::init(&F::template FromMatrix<Term>), py::arg("matrix"), py::arg("constraint"), method);
    cls.def(py::init(&F::FromMatrixList), py::arg("matrix"), py::arg("constraint"), method);
    cls.def(py::init(&F::template FromMatrixConstant<Con>), py::arg("matrix"), py::arg("constant"),
            py::arg("constraint"), method);
    cls.def(py::init(&F::template FromMatrixConstant<Term>), py::arg("matrix"), py::arg("constant"),
            py::arg("constraint"), method);
    cls.def(py::init(&F::FromMatrixConstantList), py::arg("matrix"), py::arg("constant"), py::arg("constraint"),
            method);
    cls.def(py::init(&F::FromPolyAlone), py::arg("poly"), method);
    cls.def(py::init(&F::FromMatrixAlone), py::arg("matrix"), method);
    cls.def(py::init(&F::FromMatrixConstantAlone), py::arg("matrix"), py::arg("constant"), method);
    cls.def(py::init(&F::template FromConstraints<Con>), py::arg("constraint"), method);
    cls.def(py::init(&F::template FromConstraints<Term>), py::arg("constraint"), method);
    cls.def(py::init(&F::FromList), py::arg("constraint"), method);
  }
  cls.attr("__doc__") = b.Doc("__class__");

  if constexpr (!kIsInt) {
    using R = RealFromIntegerArguments<Kind>;
    using Pi = typename R::Pi;
    using Mi = typename R::Mi;
    using Ci = typename R::Ci;
    using Ti = typename R::Ti;
    using Li = typename R::Li;
    py::options options;
    options.disable_function_signatures();
    // 18
    cls.def(py::init(&R::FromIntModel));
    // 19 to 21: real polynomial, integer constraints
    cls.def(py::init(&R::PolyCi));
    cls.def(py::init(&R::template PolyTiLi<Ti>));
    cls.def(py::init(&R::template PolyTiLi<Li>));
    // 22 to 27: integer polynomial
    cls.def(py::init(&R::template IntPolyReal<Con>));
    cls.def(py::init(&R::template IntPolyInt<Ci>));
    cls.def(py::init(&R::template IntPolyReal<Term>));
    cls.def(py::init(&R::template IntPolyInt<Ti>));
    cls.def(py::init([](const Pi& p, const List& l) { return R::IntPolyReal(p, List(l)); }));
    cls.def(py::init([](const Pi& p, const Li& l) { return R::IntPolyInt(p, Li(l)); }));
    // 28 to 33: real matrix, integer constraints (the entries stay as given)
    cls.def(py::init([](const M& mat, const Ci& c) { return R::MatrixCi(mat, 0.0, c); }));
    cls.def(py::init([](const M& mat, const Ti& t) { return R::MatrixTiLi(mat, 0.0, t); }));
    cls.def(py::init([](const M& mat, const Li& l) { return R::MatrixTiLi(mat, 0.0, l); }));
    cls.def(py::init([](const M& mat, IntArg k, const Ci& c) { return R::MatrixCi(mat, k.value, c); }));
    cls.def(py::init([](const M& mat, IntArg k, const Ti& t) { return R::MatrixTiLi(mat, k.value, t); }));
    cls.def(py::init([](const M& mat, IntArg k, const Li& l) { return R::MatrixTiLi(mat, k.value, l); }));
    // 34 to 45: integer matrix
    cls.def(py::init([](const Mi& mat, const Con& c) { return R::IntMatrixReal(mat, 0, c); }));
    cls.def(py::init([](const Mi& mat, const Ci& c) { return R::IntMatrixInt(mat, 0, c); }));
    cls.def(py::init([](const Mi& mat, const Term& t) { return R::IntMatrixReal(mat, 0, t); }));
    cls.def(py::init([](const Mi& mat, const Ti& t) { return R::IntMatrixInt(mat, 0, t); }));
    cls.def(py::init([](const Mi& mat, const List& l) { return R::IntMatrixReal(mat, 0, List(l)); }));
    cls.def(py::init([](const Mi& mat, const Li& l) { return R::IntMatrixInt(mat, 0, Li(l)); }));
    cls.def(py::init([](const Mi& mat, IntArg k, const Con& c) { return R::IntMatrixReal(mat, k.value, c); }));
    cls.def(py::init([](const Mi& mat, IntArg k, const Ci& c) { return R::IntMatrixInt(mat, k.value, c); }));
    cls.def(py::init([](const Mi& mat, IntArg k, const Term& t) { return R::IntMatrixReal(mat, k.value, t); }));
    cls.def(py::init([](const Mi& mat, IntArg k, const Ti& t) { return R::IntMatrixInt(mat, k.value, t); }));
    cls.def(py::init([](const Mi& mat, IntArg k, const List& l) { return R::IntMatrixReal(mat, k.value, List(l)); }));
    cls.def(py::init([](const Mi& mat, IntArg k, const Li& l) { return R::IntMatrixInt(mat, k.value, Li(l)); }));
    // 46 to 48
    cls.def(py::init(&R::IntPolyAlone));
    cls.def(py::init([](const Mi& mat) { return R::IntMatrixAlone(mat, 0); }));
    cls.def(py::init([](const Mi& mat, IntArg k) { return R::IntMatrixAlone(mat, k.value); }));
    // 49 to 51
    cls.def(py::init(&R::FromCi));
    cls.def(py::init(&R::FromTi));
    cls.def(py::init(&R::FromLi));
  }

  const auto ref = py::return_value_policy::reference_internal;
  cls.def_property_readonly("input_poly", &F::InputPoly, ref, b.Doc("input_poly"));
  cls.def_property_readonly("input_matrix", &F::LogicalMatrix, ref, b.Doc("input_matrix"));
  cls.def_property_readonly("input_constraints", &F::InputConstraints, ref, b.Doc("input_constraints"));
  cls.def_property_readonly("logical_poly", &F::LogicalPoly, ref, b.Doc("logical_poly"));
  cls.def_property_readonly("logical_matrix", &F::LogicalMatrix, ref, b.Doc("logical_matrix"));
  cls.def_property_readonly("logical_model_poly", &F::LogicalModelPoly, ref, b.Doc("logical_model_poly"));
  cls.def_property_readonly("logical_model_matrix", &F::LogicalModelMatrix, ref, b.Doc("logical_model_matrix"));
  cls.def_property_readonly("num_input_vars", &F::NumInputVars, ref, b.Doc("num_input_vars"));
  cls.def_property_readonly("num_logical_vars", &F::NumLogicalVars, ref, b.Doc("num_logical_vars"));
  cls.def_property_readonly("logical_mapping", &F::LogicalMapping, ref, b.Doc("logical_mapping"));

  cls.def("check_constraints", &F::CheckList, b.Doc("check_constraints"));
  cls.def("check_constraints", &F::CheckDict, b.Doc("check_constraints"));
  cls.def("check_constraints", &F::CheckCallable);

  // Group 1: constraints of the class's own coefficient type.
  b.Op("__iadd__", &F::template IAdd<Con>, b.Doc("__iadd__"))
      .Op("__iadd__", &F::template IAdd<Term>)
      .Op("__iadd__", &F::template IAdd<List>);
  b.Op("__add__", &F::template Add<Con>, b.Doc("__add__"))
      .Op("__add__", &F::template Add<Term>)
      .Op("__add__", &F::template Add<List>);
  b.Op("__radd__", &F::template Add<Con>, b.Doc("__radd__"))
      .Op("__radd__", &F::template Add<Term>)
      .Op("__radd__", &F::template Add<List>);
  // Group 2: the other coefficient type. A real class takes integer
  // constraints in place; an integer class answers with a new real model.
  if constexpr (kIsInt) {
    b.Op("__iadd__", &F::template AddToReal<OCon>)
        .Op("__iadd__", &F::template AddToReal<OTerm>)
        .Op("__iadd__", &F::template AddToReal<OList>)
        .Op("__add__", &F::template AddToReal<OCon>)
        .Op("__radd__", &F::template AddToReal<OCon>)
        .Op("__add__", &F::template AddToReal<OTerm>)
        .Op("__radd__", &F::template AddToReal<OTerm>)
        .Op("__add__", &F::template AddToReal<OList>)
        .Op("__radd__", &F::template AddToReal<OList>);
  } else {
    b.Op("__iadd__", &F::template IAdd<OCon>)
        .Op("__iadd__", &F::template IAdd<OTerm>)
        .Op("__iadd__", &F::template IAdd<OList>)
        .Op("__add__", &F::template Add<OCon>)
        .Op("__radd__", &F::template Add<OCon>)
        .Op("__add__", &F::template Add<OTerm>)
        .Op("__radd__", &F::template Add<OTerm>)
        .Op("__add__", &F::template Add<OList>)
        .Op("__radd__", &F::template Add<OList>);
  }

  // One process-wide value behind every class and instance. NaN, infinities
  // and negative values are refused with ValueError.
  cls.def_property_static(
      "substituion_multiplier", [](py::object) { return liborv::SubstitutionMultiplier(); },
      [](py::object, double value) { liborv::SetSubstitutionMultiplier(value); });

  // A temporary model (sum(constraints, objective)'s running model, a chain's)
  // adds its items in place.
  RegisterAppendFastPaths(cls, AppendFastPaths{&AppendSumItem<Model, Kind, C>, &F::TermCount});
}

}  // namespace corvane
