// The sampling call of the D-Wave clients (dwave_sample.h): coefficient
// dictionaries, keywords, the call with its time-out repeats, the timing and
// the decoding of the sample set.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/c_locale.h"
#include "client/dwave/dwave_sample.h"
#include "client/dwave/python_ocean.h"
#include "core/checked.h"
#include "python/forced_unwind.h"
#include "python/optional_attr.h"

namespace py = pybind11;

namespace liborv::client::dwave {

namespace {

// A value marking a variable that a sample does not report: neither binary
// nor Ising.
constexpr int kUnreported = 3;

template <class C>
py::object Coef(C c) {
  if constexpr (std::is_same_v<C, int>) {
    return py::int_(c);
  } else {
    // The sampler's service takes the model as JSON, which has no NaN or
    // infinity.
    if (!std::isfinite(c)) {
      throw std::invalid_argument("the model holds a non-finite coefficient (" + std::to_string(c) +
                                  "), which a sampler cannot be sent");
    }
    return py::float_(c);
  }
}

// The coefficient dictionaries of one call: Q for a binary model; h and J
// for an Ising one.
struct Problem {
  bool ising = false;
  py::dict linear_or_q;
  py::dict couplings;
  // The largest variable index sent; no sampler answer may name a larger one.
  std::optional<std::uint64_t> largest;

  void Note(std::uint64_t i) {
    if (!largest || i > *largest) largest = i;
  }
  void Linear(std::uint64_t i, py::object c) {
    Note(i);
    if (ising) {
      linear_or_q[py::int_(i)] = std::move(c);
    } else {
      linear_or_q[py::make_tuple(i, i)] = std::move(c);
    }
  }
  void Quadratic(std::uint64_t i, std::uint64_t j, py::object c) {
    Note(j);
    (ising ? couplings : linear_or_q)[py::make_tuple(i, j)] = std::move(c);
  }
};

// The problem's dictionaries are made from the caller's polynomial or
// matrix read first into plain entries (i, j, coefficient), i == j for a
// linear one: making the dictionaries' keys can start a collection, whose
// finalizers may change the original under the walk.
template <class T>
using Entries = std::vector<std::tuple<std::uint64_t, std::uint64_t, T>>;

template <class T>
Problem FromEntries(const Entries<T>& entries, bool ising) {
  Problem problem;
  problem.ising = ising;
  for (const auto& [i, j, c] : entries) {
    if (i == j) {
      problem.Linear(i, Coef(c));
    } else {
      problem.Quadratic(i, j, Coef(c));
    }
  }
  return problem;
}

template <class Kind, class C>
std::pair<Problem, C> FromPoly(const Poly<Kind, C>& p) {
  C constant = 0;
  Entries<C> entries;
  entries.reserve(p.size());
  for (const auto& [key, c] : p.terms) {
    switch (key.size()) {
      case 0:
        constant = c;
        break;
      case 1:
        entries.emplace_back(key[0], key[0], c);
        break;
      case 2:
        entries.emplace_back(std::min(key[0], key[1]), std::max(key[0], key[1]), c);
        break;
      default:
        throw std::invalid_argument("Input polynomial must be quadoratic");
    }
  }
  return {FromEntries(entries, !Kind::kIsBinary), constant};
}

template <class M>
Problem FromMatrix(const M& m, bool ising) {
  Entries<std::decay_t<decltype(m(0, 0))>> entries;
  const auto n = m.size();
  for (decltype(m.size()) i = 0; i < n; ++i) {
    for (auto j = i; j < n; ++j) {
      const auto x = m(i, j);
      if (!IsZero(x)) entries.emplace_back(i, j, x);
    }
  }
  return FromEntries(entries, ising);
}

// ---- keywords -------------------------------------------------------------------------------

// A list parameter's reals are sent as JSON too: a non-finite one is
// refused before anything is sent.
void CheckFinite(double v, const char* name) {
  if (!std::isfinite(v)) throw std::invalid_argument(std::string(name) + " holds a non-finite number");
}

py::list Schedule(const std::vector<std::vector<double>>& points, const char* name) {
  py::list out;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (points[k].size() < 2) {
      throw std::invalid_argument(std::string(name) + " point " + std::to_string(k) + " has fewer than two numbers");
    }
    CheckFinite(points[k][0], name);
    CheckFinite(points[k][1], name);
    out.append(py::make_tuple(points[k][0], points[k][1]));
  }
  return out;
}

template <class T>
py::list List(const std::vector<T>& values) {
  py::list out;
  for (const T& v : values) out.append(py::cast(v));
  return out;
}

py::list RealList(const std::vector<double>& values, const char* name) {
  for (double v : values) CheckFinite(v, name);
  return List(values);
}

const char* AnswerModeText(AnswerMode m) { return m == AnswerMode::RAW ? "raw" : "histogram"; }

const char* PostprocessText(Postprocess p) {
  switch (p) {
    case Postprocess::SAMPLING:
      return "sampling";
    case Postprocess::OPTIMIZATION:
      return "optimization";
    default:
      return "";
  }
}

py::dict ToKwargs(const QuantumSolverParametersOcean& p) {
  py::dict kw;
  if (const auto& v = p.anneal_offsets.get()) kw["anneal_offsets"] = RealList(*v, "anneal_offsets");
  if (const auto& v = p.anneal_schedule.get()) kw["anneal_schedule"] = Schedule(*v, "anneal_schedule");
  if (const auto& v = p.annealing_time.get()) kw["annealing_time"] = *v;
  if (const auto& v = p.answer_mode.get()) kw["answer_mode"] = AnswerModeText(*v);
  if (const auto& v = p.auto_scale.get()) kw["auto_scale"] = *v;
  if (const auto& v = p.beta.get()) kw["beta"] = *v;
  if (const auto& v = p.chains.get()) {
    py::list chains;
    for (const auto& chain : *v) chains.append(List(chain));
    kw["chains"] = std::move(chains);
  }
  if (const auto& v = p.flux_biases.get()) kw["flux_biases"] = RealList(*v, "flux_biases");
  if (const auto& v = p.flux_drift_compensation.get()) kw["flux_drift_compensation"] = *v;
  if (const auto& v = p.h_gain_schedule.get()) kw["h_gain_schedule"] = Schedule(*v, "h_gain_schedule");
  // A reverse anneal needs both: the state and whether to return to it.
  if (p.initial_state.get() && p.reinitialize_state.get()) {
    py::list state;
    for (const auto& [qubit, value] : *p.initial_state.get()) state.append(py::make_tuple(qubit, value));
    kw["initial_state"] = std::move(state);
    kw["reinitialize_state"] = *p.reinitialize_state.get();
  }
  if (const auto& v = p.max_answers.get()) kw["max_answers"] = *v;
  if (const auto& v = p.num_reads.get()) kw["num_reads"] = *v;
  if (const auto& v = p.num_spin_reversal_transforms.get()) kw["num_spin_reversal_transforms"] = *v;
  if (const auto& v = p.postprocess.get()) kw["postprocess"] = PostprocessText(*v);
  if (const auto& v = p.programming_thermalization.get()) kw["programming_thermalization"] = *v;
  if (const auto& v = p.readout_thermalization.get()) kw["readout_thermalization"] = *v;
  if (const auto& v = p.reduce_intersample_correlation.get()) kw["reduce_intersample_correlation"] = *v;
  return kw;
}

py::dict ToKwargs(const LeapHybridSolverParameters& p) {
  py::dict kw;
  if (const auto& v = p.time_limit.get()) kw["time_limit"] = py::float_(*v);
  return kw;
}

// ---- timing ---------------------------------------------------------------------------------

py::dict AsDict(const py::handle& mapping) {
  if (py::isinstance<py::dict>(mapping)) return py::reinterpret_borrow<py::dict>(mapping);
  return py::dict(py::reinterpret_borrow<py::object>(mapping));
}

DWaveTiming ReadDWaveTiming(const py::handle& sampleset) {
  DWaveTiming t;
  const py::dict info = AsDict(sampleset.attr("info"));
  if (!info.contains("timing")) return t;
  const py::dict timing = AsDict(info["timing"]);
  // Each must be there: a missing key raises the KeyError of the access.
  const auto read = [&](const char* key) {
    py::object v = py::reinterpret_steal<py::object>(PyObject_GetItem(timing.ptr(), py::str(key).ptr()));
    if (!v) throw py::error_already_set();
    return v.cast<double>();
  };
  t.qpu_sampling_time = read("qpu_sampling_time");
  t.qpu_anneal_time_per_sample = read("qpu_anneal_time_per_sample");
  t.qpu_readout_time_per_sample = read("qpu_readout_time_per_sample");
  t.qpu_access_time = read("qpu_access_time");
  t.qpu_access_overhead_time = read("qpu_access_overhead_time");
  t.qpu_programming_time = read("qpu_programming_time");
  t.qpu_delay_time_per_sample = read("qpu_delay_time_per_sample");
  t.total_post_processing_time = read("total_post_processing_time");
  t.post_processing_overhead_time = read("post_processing_overhead_time");
  return t;
}

HybridTiming ReadHybridTiming(const py::handle& sampleset) {
  HybridTiming t;
  const py::dict info = AsDict(sampleset.attr("info"));
  if (info.contains("run_time")) t.run_time = info["run_time"].cast<std::int64_t>();
  if (info.contains("charge_time")) t.charge_time = info["charge_time"].cast<std::int64_t>();
  if (info.contains("qpu_access_time")) t.qpu_access_time = info["qpu_access_time"].cast<std::int64_t>();
  return t;
}

// ---- decoding -------------------------------------------------------------------------------

// A label names a variable that was sent: a whole number from 0 to the
// largest index of the problem.
std::size_t ToLabel(const py::handle& label, const std::optional<std::uint64_t>& largest) {
  if (PyFloat_Check(label.ptr()) || PyBool_Check(label.ptr())) {
    throw std::invalid_argument("the sampler answered a variable label that is not an index: " +
                                py::repr(label).cast<std::string>());
  }
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(label.ptr()));
  if (!index) {
    // Only "no index" makes a bad label: a Ctrl-C or a lack of memory in
    // the label's __index__ raises as it is, as for values and counts.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    throw std::invalid_argument("the sampler answered a variable label that is not an index: " +
                                py::repr(label).cast<std::string>());
  }
  const auto text = [&] { return py::str(index).cast<std::string>(); };
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || v < 0 || !largest || static_cast<std::uint64_t>(v) > *largest) {
    throw std::invalid_argument("the sampler answered variable " + text() + ", which was not sent" +
                                (largest ? " (the largest index sent is " + std::to_string(*largest) + ")" : ""));
  }
  return static_cast<std::size_t>(v);
}

int IntegralValue(double v) {
  if (!(std::trunc(v) == v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("the sampler answered a value that is not a 32-bit integer: " + CLocaleToString(v));
  }
  return static_cast<int>(v);
}

int IntegralValue(long long v) {
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("the sampler answered a value that is not a 32-bit integer: " + std::to_string(v));
  }
  return static_cast<int>(v);
}

// A number of the answer that should be whole: an integer (with the
// `overflow` PyLong_AsLongLongAndOverflow gives it), or else a real. Only
// what is no integer is read as a real, so that an interrupt or no memory in
// an __index__ raises as it is; what is no number is refused, naming `what`.
struct AnsweredNumber {
  bool integer;
  long long whole;
  int overflow;
  double real;
};

AnsweredNumber ReadAnswered(const py::handle& h, const char* what) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
  if (index) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    return {true, v, overflow, 0.0};
  }
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  const double v = PyFloat_AsDouble(h.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    throw std::invalid_argument(std::string("the sampler answered ") + what + " that is not a number: " +
                                py::repr(h).cast<std::string>());
  }
  return {false, 0, 0, v};
}

// A sample value: an integer, or a real with an integral value.
int ToValue(const py::handle& value) {
  const AnsweredNumber v = ReadAnswered(value, "a value");
  if (!v.integer) return IntegralValue(v.real);
  if (v.overflow != 0) {
    throw std::invalid_argument("the sampler answered a value that is not a 32-bit integer: " +
                                py::str(value).cast<std::string>());
  }
  return IntegralValue(v.whole);
}

// A value of a variable of the problem sent: a spin of an Ising problem, a
// bit of a binary one. Anything else would be decoded as an assignment that
// no variable can take (and 3 read as a variable left unreported).
int SpinOrBit(int v, const Problem& sent) {
  CheckVariableValue(v, !sent.ising, "the sampler");
  return v;
}

// A count of occurrences, read as a value is (a sample set may hold its
// counts as reals).
std::int32_t ToFrequency(const py::handle& count) {
  const auto text = [&] { return py::str(count).cast<std::string>(); };
  const AnsweredNumber v = ReadAnswered(count, "a number of occurrences");
  // One scale for both: an integer as a double (rounded only far beyond the
  // bounds below), one beyond 64 bits as the infinity of its sign.
  const double n = !v.integer ? v.real : v.overflow != 0 ? v.overflow * HUGE_VAL : static_cast<double>(v.whole);
  if (!(std::trunc(n) == n)) {
    throw std::invalid_argument("the sampler answered a number of occurrences that is not an integer: " + text());
  }
  if (n < 0) throw std::invalid_argument("the sampler answered a negative number of occurrences: " + text());
  if (n > std::numeric_limits<std::int32_t>::max()) {
    throw std::overflow_error("the sampler answered a number of occurrences out of range: " + text());
  }
  return static_cast<std::int32_t>(n);
}

// Every solution's values hold one entry per label up to the largest label
// of the answer; a label that a sample does not report reads kUnreported.
std::vector<int> EmptyValues(const std::vector<std::size_t>& labels) {
  std::size_t size = 0;
  for (std::size_t l : labels) size = std::max(size, l + 1);
  return std::vector<int>(size, kUnreported);
}

// The record's fields are views into one structured array, so a field may
// start at any byte; a view of one row even counts as contiguous. The arrays
// are read as aligned C-order copies where they are not.
//
// `h` as an array of T cast by numpy's safe rule (every value kept exactly:
// no unsigned 64-bit value wrapped, no real count truncated), or None when
// that rule refuses its type; numpy's other errors (no memory) raise as they
// are. With a null `dtype` the array keeps its own element type.
py::object ReadArray(const py::handle& h, PyObject* dtype) {
  auto& api = py::detail::npy_api::get();
  PyObject* r = api.PyArray_FromAny_(h.ptr(), dtype, 0, 0,
                                     py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ |
                                         py::detail::npy_api::NPY_ARRAY_ALIGNED_,
                                     nullptr);
  if (r != nullptr) return py::reinterpret_steal<py::object>(r);
  if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) {
    throw py::error_already_set();
  }
  PyErr_Clear();
  return py::none();
}

// Read as an array of its own type first: numpy applies the safe rule to an
// array only, and fills an array of T from a list by plain assignment (2.5
// into an integer is 2).
template <class T>
py::object ReadArrayOf(const py::handle& h) {
  const py::object own = ReadArray(h, nullptr);
  if (own.is_none()) return own;
  return ReadArray(own, py::dtype::of<T>().release().ptr());  // the call takes the reference
}

std::vector<ClientSolution<double>> DecodeSamples(const py::handle& sampleset, double constant, const Problem& sent);

// The fast road of dimod's sample sets: the record's arrays, read at once. A
// record whose arrays numpy cannot read exactly as numbers of the road's
// types is read item by item (DecodeSamples), which gives its values or its
// errors one by one.
std::vector<ClientSolution<double>> DecodeRecord(const py::handle& sampleset, const py::handle& record,
                                                 const py::handle& variables, double constant, const Problem& sent) {
  std::vector<std::size_t> labels;
  for (const py::handle v : variables) labels.push_back(ToLabel(v, sent.largest));
  const py::object energy_array = ReadArrayOf<double>(record.attr("energy"));
  const py::object count_array = ReadArrayOf<std::int64_t>(record.attr("num_occurrences"));
  const py::object any_samples = ReadArray(record.attr("sample"), nullptr);
  if (energy_array.is_none() || count_array.is_none() || any_samples.is_none()) {
    return DecodeSamples(sampleset, constant, sent);
  }
  const bool real_samples = py::reinterpret_borrow<py::array>(any_samples).dtype().kind() == 'f';
  const py::object sample_array = ReadArray(
      any_samples, (real_samples ? py::dtype::of<double>() : py::dtype::of<long long>()).release().ptr());
  if (sample_array.is_none()) return DecodeSamples(sampleset, constant, sent);
  const auto energies = py::reinterpret_borrow<py::array_t<double>>(energy_array);
  const auto counts = py::reinterpret_borrow<py::array_t<std::int64_t>>(count_array);
  const auto samples = py::reinterpret_borrow<py::array>(sample_array);
  const std::size_t n = static_cast<std::size_t>(energies.size());
  if (static_cast<std::size_t>(counts.size()) != n) {
    throw std::invalid_argument("the sampler answered a sample set whose energies and counts differ in length");
  }
  const std::size_t width = labels.size();
  if (samples.ndim() != 2 || static_cast<std::size_t>(samples.shape(0)) != n ||
      static_cast<std::size_t>(samples.shape(1)) != width) {
    if (!(width == 0 && samples.size() == 0)) {
      throw std::invalid_argument("the sampler answered a sample set whose samples do not match its variables");
    }
  }
  std::vector<ClientSolution<double>> out;
  out.reserve(n);
  std::vector<int> values = EmptyValues(labels);
  const auto e = energies.unchecked<1>();
  const auto c = counts.unchecked<1>();
  const int low = sent.ising ? -1 : 0;
  const auto fill = [&](const auto& at) {
    for (std::size_t k = 0; k < n; ++k) {
      // Checked without a branch per value: a row holding a value no
      // variable takes is read again to name the first.
      bool bad = false;
      for (std::size_t v = 0; v < width; ++v) {
        const int x = IntegralValue(at(k, v));
        values[labels[v]] = x;
        bad |= (x != low) & (x != 1);
      }
      if (bad) {
        for (std::size_t v = 0; v < width; ++v) SpinOrBit(IntegralValue(at(k, v)), sent);
      }
      out.emplace_back(values, e(k) + constant, ToFrequency(py::int_(c(k))));
    }
  };
  const auto read = [&](auto zero) {
    using T = decltype(zero);
    if (width == 0) return fill([](std::size_t, std::size_t) { return T(0); });
    const auto r = py::reinterpret_borrow<py::array_t<T>>(samples).template unchecked<2>();
    fill([&](std::size_t k, std::size_t v) { return r(k, v); });
  };
  if (real_samples) {
    read(0.0);
  } else {
    read(0LL);
  }
  return out;
}

// Whether reading a dict's labels and values runs no Python code: each is
// an exact int, with no __index__ to call and nothing to allocate.
bool OfPlainInts(PyObject* d) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(d, &pos, &key, &value)) {
    if (!PyLong_CheckExact(key) || !PyLong_CheckExact(value)) return false;
  }
  return true;
}

// A sample's mapping to read once and let go: a copy, unless reading it
// runs no Python code. Reading a label or a value can run Python code (an
// __index__, a collection's finalizers) that changes the sampler's own
// mapping under the walk.
py::dict SampleToRead(const py::handle& sample) {
  if (!py::isinstance<py::dict>(sample)) return AsDict(sample);  // a new dict already
  if (OfPlainInts(sample.ptr())) return py::reinterpret_borrow<py::dict>(sample);
  PyObject* copy = PyDict_Copy(sample.ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(copy);
}

// Any other sample set: iteration over per-sample mappings, with the
// energies and counts in `data_vectors`.
std::vector<ClientSolution<double>> DecodeSamples(const py::handle& sampleset, double constant, const Problem& sent) {
  const py::list samples(py::reinterpret_borrow<py::object>(sampleset));
  const py::dict vectors = AsDict(sampleset.attr("data_vectors"));
  const py::list counts(vectors["num_occurrences"]);
  const py::list energies(vectors["energy"]);
  const std::size_t n = samples.size();
  std::vector<std::size_t> labels;
  for (std::size_t k = 0; k < n; ++k) {
    for (const auto& [label, value] : SampleToRead(samples[k])) labels.push_back(ToLabel(label, sent.largest));
  }
  std::vector<int> values = EmptyValues(labels);
  std::vector<ClientSolution<double>> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= energies.size() || k >= counts.size()) {
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      throw py::error_already_set();
    }
    // Each sample starts unreported: a label it leaves out is not the
    // value an earlier sample gave it.
    std::fill(values.begin(), values.end(), kUnreported);
    for (const auto& [label, value] : SampleToRead(samples[k])) {
      // A label the first pass did not see: the sample changed since.
      const std::size_t at = ToLabel(label, sent.largest);
      if (at >= values.size()) values.resize(at + 1, kUnreported);
      values[at] = SpinOrBit(ToValue(value), sent);
    }
    out.emplace_back(values, energies[k].cast<double>() + constant, ToFrequency(counts[k]));
  }
  return out;
}

// The attribute, or None where the answer has none. Only a missing one is
// None: a Ctrl-C or a lack of memory in its getter raises as it is.
py::object AttributeOrNone(const py::handle& h, const char* name) {
  PyObject* found = nullptr;
  if (corvane::LookupOptionalAttr(h.ptr(), py::str(name).ptr(), &found) < 0) throw py::error_already_set();
  return found != nullptr ? py::reinterpret_steal<py::object>(found) : py::none();
}

std::vector<ClientSolution<double>> DecodeSampleSet(const py::handle& sampleset, double constant, const Problem& sent) {
  const py::object record = AttributeOrNone(sampleset, "record");
  const py::object variables = AttributeOrNone(sampleset, "variables");
  if (!record.is_none() && !variables.is_none()) return DecodeRecord(sampleset, record, variables, constant, sent);
  return DecodeSamples(sampleset, constant, sent);
}

void ReadTiming(Timing<DWaveSamplerClient>& t, const py::handle& s) { static_cast<DWaveTiming&>(t) = ReadDWaveTiming(s); }
void ReadTiming(Timing<LeapHybridSamplerClient>& t, const py::handle& s) {
  static_cast<HybridTiming&>(t) = ReadHybridTiming(s);
}

// A sample set made from a future, as the samplers' answers are, waits for
// the answer when it is first read: that wait is made here, through the
// call that may wait, before the reads (a failed answer raises its error
// here, where the first read raised the same error before). An answer
// without a resolve method is read as it is.
void ResolveSampleSet(const py::object& sampleset) {
  PyObject* resolve = nullptr;
  if (corvane::LookupOptionalAttr(sampleset.ptr(), py::str("resolve").ptr(), &resolve) < 0) {
    throw py::error_already_set();
  }
  if (resolve == nullptr) return;
  const py::object method = py::reinterpret_steal<py::object>(resolve);
  if (PyCallable_Check(method.ptr()) != 0) CallPython(method, py::tuple());
}

// The Ocean packages report a request that ran out of time with an exception
// class whose name begins so.
bool IsRequestTimeout(py::error_already_set& e) {
  const std::string name = py::str(e.type().attr("__name__"));
  return name.compare(0, 14, "RequestTimeout") == 0;
}

template <class Client>
ClientResult<Client> SampleProblem(Client& client, const Problem& problem, double constant) {
  // The call keeps its own reference: a setter run meanwhile (from another
  // thread, or from inside the packages) drops only the cached handle.
  std::vector<std::string> credentials;
  const PyHandle sampler = client.Sampler(&credentials);
  // The settings of the first try: a retry sends the same request, whatever
  // code run meanwhile (a nested solve setting its own chains, a sampler
  // changing the lists it was given) did to them.
  const auto parameters = client.parameters;
  return WithoutCredentials(credentials, [&] {
    for (int attempts = 4;;) {
      try {
        const py::dict kw = ToKwargs(parameters);
        py::object sampleset;
        if (problem.ising) {
          py::dict fields;
          fields["h"] = problem.linear_or_q;
          fields["J"] = problem.couplings;
          for (const auto item : kw) fields[item.first] = item.second;
          sampleset = CallPython(sampler->attr("sample_ising"), py::tuple(), fields);
        } else {
          sampleset = CallPython(sampler->attr("sample_qubo"), py::make_tuple(problem.linear_or_q), kw);
        }
        ResolveSampleSet(sampleset);
        ClientResult<Client> result;
        ReadTiming(result.timing, sampleset);
        result.solutions = DecodeSampleSet(sampleset, constant, problem);
        return result;
      } catch (py::error_already_set& e) {
        if (--attempts == 0 || !IsRequestTimeout(e)) throw;
      }
    }
  });
}

template <class Client, class Kind, class C>
ClientResult<Client> SamplePoly(Client& client, const Poly<Kind, C>& model) {
  // The sampler is built before the model is looked at, as its errors come
  // first.
  client.Sampler();
  auto [problem, constant] = FromPoly(model);
  return SampleProblem(client, problem, static_cast<double>(constant));
}

template <class Client, class M, class C>
ClientResult<Client> SampleMatrix(Client& client, const M& m, C constant, bool ising) {
  client.Sampler();
  return SampleProblem(client, FromMatrix(m, ising), static_cast<double>(constant));
}

}  // namespace

#define LIBORV_DWAVE_SAMPLE_DEFINE(Client)                                                                           \
  ClientResult<Client> Sample(Client& c, const Poly<Binary, double>& m) { return SamplePoly(c, m); }                 \
  ClientResult<Client> Sample(Client& c, const Poly<Binary, int>& m) { return SamplePoly(c, m); }                    \
  ClientResult<Client> Sample(Client& c, const Poly<Ising, double>& m) { return SamplePoly(c, m); }                  \
  ClientResult<Client> Sample(Client& c, const Poly<Ising, int>& m) { return SamplePoly(c, m); }                     \
  ClientResult<Client> Sample(Client& c, const QuboMatrix<double>& m, double k) { return SampleMatrix(c, m, k, false); } \
  ClientResult<Client> Sample(Client& c, const QuboMatrix<int>& m, int k) { return SampleMatrix(c, m, k, false); }   \
  ClientResult<Client> Sample(Client& c, const IsingMatrix<double>& m, double k) { return SampleMatrix(c, m, k, true); } \
  ClientResult<Client> Sample(Client& c, const IsingMatrix<int>& m, int k) { return SampleMatrix(c, m, k, true); }

LIBORV_DWAVE_SAMPLE_DEFINE(DWaveSamplerClient)
LIBORV_DWAVE_SAMPLE_DEFINE(LeapHybridSamplerClient)
#undef LIBORV_DWAVE_SAMPLE_DEFINE

}  // namespace liborv::client::dwave
