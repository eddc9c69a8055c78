// The Digital Annealer v3 client: settings and copies, the request body with
// the constraints' penalty, one job through the shared exchange, and the
// reading of its result.
#include "client/fujitsu/fujitsu_da3.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "client/json_reader.h"
#include "core/checked.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace json = utility::json;

// ---- errors and the v3 dialect ---------------------------------------------------------------

FujitsuDA3Error FujitsuDA3Error::FromBody(const rapidjson::Value& body, int code) {
  // The Verbatim tag selects the private constructor, the only one that hands the tag on to the
  // base class.
  return FujitsuDA3Error(Verbatim{}, fujitsu::ErrorBodyText(body), code);
}

namespace fujitsu {

// The entries are positional and must stay in the order of Dialect's fields; the three adjacent
// booleans would swap without a compile error. The shared exchange raises its errors through the
// lambdas, so a v3 job throws v3 classes while handlers for the v1/v2 base classes still catch
// them.
const Dialect kDialectV3{
    "/v3",
    true,
    true,
    false,
    "min_interval <= max_interval must be satisfied.",
    "QuboResponse does not have \"status\" key",
    "QuboResponse[\"status\"] has neither Done nor Deleted: ",
    [](const std::string& message, int code) { throw FujitsuDA3Error(message, code); },
    [](const rapidjson::Value& body, int code) { throw FujitsuDA3Error::FromBody(body, code); },
    [] { throw FujitsuDA3RequestLimitError(); },
    [] { throw FujitsuDA3InvalidJobIdError(); },
    [] { throw FujitsuDA3JobMissingError(); },
};

}  // namespace fujitsu

// ---- the client object -------------------------------------------------------------------------

template <class P>
FujitsuDA3Client<P>::FujitsuDA3Client()
    : TokenServiceSettings(UrlRule{kDefaultUrl, "url is empty"}, TokenRule{}),
      set_penalty_binary_polynomial{[this] { return set_penalty_binary_polynomial_; },
                                    [this](bool v) { set_penalty_binary_polynomial_ = v; }} {}

template <class P>
FujitsuDA3Client<P>::FujitsuDA3Client(const std::string& token_text, const std::string& url_text,
                                      const std::string& proxy_text)
    : FujitsuDA3Client() {
  // The delegated constructor has finished by now, so the defaults are in place, and a setter that
  // throws here leaves a complete object to be destroyed.
  this->SetGivenTexts(token_text, url_text, proxy_text);
}

// Delegating to the default constructor binds the property's lambdas to this object. They capture
// `this`, so lambdas taken over from `other` would read and write the other client's flag.
template <class P>
FujitsuDA3Client<P>::FujitsuDA3Client(const FujitsuDA3Client& other) : FujitsuDA3Client() {
  CopyValues(other);
}
// Moving copies as well: the source keeps its values and stays usable.
template <class P>
FujitsuDA3Client<P>::FujitsuDA3Client(FujitsuDA3Client&& other) : FujitsuDA3Client() {
  CopyValues(other);
}
template <class P>
FujitsuDA3Client<P>& FujitsuDA3Client<P>::operator=(const FujitsuDA3Client& other) {
  CopyValues(other);
  return *this;
}
template <class P>
FujitsuDA3Client<P>& FujitsuDA3Client<P>::operator=(FujitsuDA3Client&& other) {
  CopyValues(other);
  return *this;
}

template <class P>
void FujitsuDA3Client<P>::CopyValues(const FujitsuDA3Client& o) {
  // Self-assignment changes nothing, not even the health-check switch, which the rest of this
  // method would turn back on.
  if (this == &o) return;
  this->CopySettings(o);
  // Only the stored flag is copied; the public property of the same name stays bound to this
  // object.
  set_penalty_binary_polynomial_ = o.set_penalty_binary_polynomial_;
  parameters = o.parameters;
  // health_check_enabled is the state of a running solve, not a setting.
  health_check_enabled = true;
}

template <class P>
fujitsu::Connection FujitsuDA3Client<P>::connection() const {
  // Put together anew on each call with the health-check switch as it stands. Solve depends on
  // this: it flips the switch and then calls connection() again.
  return {url_, ProxyText(), token_, "X-Api-Key", write_request_data_, write_response_data_,
          &fujitsu::kDialectV3, health_check_enabled};
}

// ---- the request body ---------------------------------------------------------------------------

namespace {

// The weighted sum of the terms' penalties (each built once and kept in its
// constraint), in the terms' variable kind with coefficients of type R.
// Integer weighting and sums are checked (OverflowError from Python); a real
// weight or product of magnitude at most 1e-10 adds nothing.
template <class R, class Kind, class C, class W>
Poly<Kind, R> PenaltySum(std::vector<ConstraintTerm<Kind, C, W>>& terms) {
  Poly<Kind, R> sum;
  std::size_t total = 0;
  // This pass builds every penalty, even one whose weight is zero, so a penalty that cannot be
  // built raises its error before any summing. The total is an upper bound: penalties of 3 and 4
  // terms reserve 7 places, though terms with equal keys merge.
  for (auto& term : terms) total += term.first.ReadPenalty().size();
  sum.terms.reserve(total);
  for (auto& term : terms) {
    const Poly<Kind, C>& penalty = term.first.ReadPenalty();
    if constexpr (std::is_same_v<R, double>) {
      const double w = static_cast<double>(term.second);
      // Judged on the weight alone: 1e-11 is skipped even where a coefficient of 1e12 would have
      // made the product 10.
      if (IsZero(w)) continue;
      // The coefficient becomes a double before the multiplication, so an integer penalty under a
      // real weight neither truncates nor overflows: 3 at weight 0.5 adds 1.5.
      for (const auto& [key, c] : penalty.terms) sum.AddTerm(key, static_cast<double>(c) * w);
    } else {
      if (term.second == 0) continue;
      // Scaled yields a separate polynomial, so the penalty kept in the constraint stays
      // unweighted and can be read again.
      sum.AddPoly(penalty.Scaled(term.second));
    }
  }
  return sum;
}

// Spin penalties are summed first and converted once, as a whole. A penalty of zero weight is
// therefore gone before the quadratic check and cannot fail it.
template <class R, class Kind, class C, class W>
Poly<Binary, R> BinaryPenaltySum(std::vector<ConstraintTerm<Kind, C, W>>& terms) {
  if constexpr (std::is_same_v<Kind, Ising>) {
    return QuadraticToBinary(PenaltySum<R>(terms), ThrowPolyNotQuadratic);
  } else {
    return PenaltySum<R>(terms);
  }
}

template <class T>
std::string Body(const DA3SolverClientParameters& parameters, const Poly<Binary, T>& objective) {
  json::Object body;
  body.Append("fujitsuDA3", parameters.ToJsonObject());
  body.Append("binary_polynomial", fujitsu::FujitsuBinaryPolynomial::ToJsonObject(objective));
  return body.Dump(false);
}

// The body with constraint terms: R is the coefficient type of the penalty
// sum (double where either side is real).
template <class R, class Kind, class T, class C, class W>
std::string BodyWithTerms(const DA3SolverClientParameters& parameters, bool apart, const Poly<Kind, T>& objective,
                          std::vector<ConstraintTerm<Kind, C, W>>& terms) {
  // An Ising objective goes in binary variables where a binary one would be
  // refused first: before the body with the penalties apart, after the
  // penalties are built when they are folded in.
  Poly<Binary, T> converted;
  // The conversion waits until it is called, so each branch below decides when a non-quadratic
  // objective raises. `converted` lives outside the lambda because a reference to it is returned;
  // a binary objective is handed back without a copy.
  const auto binary = [&]() -> const Poly<Binary, T>& {
    if constexpr (std::is_same_v<Kind, Ising>) {
      converted = QuadraticToBinary(objective, ThrowPolyNotQuadratic);
      return converted;
    } else {
      return objective;
    }
  };
  if (apart) {
    const Poly<Binary, T>& objective_binary = binary();
    json::Object body;
    body.Append("fujitsuDA3", parameters.ToJsonObject());
    body.Append("binary_polynomial", fujitsu::FujitsuBinaryPolynomial::ToJsonObject(objective_binary));
    // Built as the body is written, so an objective the writer refuses is
    // reported before a penalty that cannot be built.
    body.AppendWriter("penalty_binary_polynomial", [&terms] {
      // This runs inside the Dump below, while the referenced `terms` are still alive. The body
      // must not be kept for writing after this function returns.
      const Poly<Binary, R> penalty = BinaryPenaltySum<R>(terms);
      return fujitsu::FujitsuBinaryPolynomial::ToJsonObject(penalty).Dump(false);
    });
    return body.Dump(false);
  }
  // The service sees the terms in the order of the sum: the objective's
  // first for binary terms, the penalty's first for Ising ones.
  Poly<Binary, R> folded;
  if constexpr (std::is_same_v<Kind, Ising>) {
    folded = BinaryPenaltySum<R>(terms);
    folded.AddPoly(binary());
  } else {
    // Built before the objective is added, although it is added second, so an error in a penalty
    // comes before any error from folding the two together.
    Poly<Binary, R> penalty = BinaryPenaltySum<R>(terms);
    folded.AddPoly(objective);
    // Equal keys merge: an objective term 3*x0*x1 and a penalty term 2*x0*x1 go out as a single
    // 5*x0*x1.
    folded.AddPoly(penalty);
  }
  return Body(parameters, folded);
}

}  // namespace

template <class P>
std::string FujitsuDA3Client<P>::SerializeRequest(const Poly<Binary, double>& objective) const {
  // Without constraint terms the penalty switch plays no part, and no "penalty_binary_polynomial"
  // key is written even when it is on.
  return Body(parameters, objective);
}
template <class P>
std::string FujitsuDA3Client<P>::SerializeRequest(const Poly<Binary, int>& objective) const {
  return Body(parameters, objective);
}
template <class P>
std::string FujitsuDA3Client<P>::SerializeRequest(const Poly<Ising, double>& objective,
                                                  std::vector<ConstraintTerm<Ising, double, double>>& terms) const {
  // The coefficient type of the sum appears in no argument, so it has to be named here. `terms` is
  // not const because reading a penalty may build it and keep it in the caller's constraint.
  return BodyWithTerms<double>(parameters, set_penalty_binary_polynomial_, objective, terms);
}
template <class P>
std::string FujitsuDA3Client<P>::SerializeRequest(const Poly<Binary, double>& objective,
                                                  std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  return BodyWithTerms<double>(parameters, set_penalty_binary_polynomial_, objective, terms);
}
template <class P>
std::string FujitsuDA3Client<P>::SerializeRequest(const Poly<Binary, int>& objective,
                                                  std::vector<ConstraintTerm<Binary, int, int>>& terms) const {
  return BodyWithTerms<int>(parameters, set_penalty_binary_polynomial_, objective, terms);
}
template <class P>
std::string FujitsuDA3Client<P>::SerializeRequest(const Poly<Ising, int>& objective,
                                                  std::vector<ConstraintTerm<Ising, int, int>>& terms) const {
  return BodyWithTerms<int>(parameters, set_penalty_binary_polynomial_, objective, terms);
}
template <class P>
std::string FujitsuDA3Client<P>::SerializeRequest(const Poly<Binary, double>& objective,
                                                  std::vector<ConstraintTerm<Binary, int, double>>& terms) const {
  // Integer penalties with real weights need a real sum, hence double although the coefficients
  // are int.
  return BodyWithTerms<double>(parameters, set_penalty_binary_polynomial_, objective, terms);
}

// ---- one job --------------------------------------------------------------------------------------

template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const std::string& body,
                                                                 std::uint64_t num_variables) const {
  // Health checks are on again however the solve ends.
  struct HealthChecksOn {
    bool& flag;
    // A destructor does this so that the switch comes back on after an exception as well as after
    // a normal return.
    ~HealthChecksOn() { flag = true; }
  } restore{health_check_enabled};
  // The switch is public, so a caller may have turned it off; submission starts with it on
  // regardless.
  health_check_enabled = true;
  return fujitsu::WithCredentialsMasked(connection(), [&] {
    rapidjson::Document reply;
    fujitsu::PostAsyncQuboSolve(connection(), body, reply);
    // This has to stand between submission and polling: earlier, the submission would lose its
    // health check; later, polling would still run them.
    health_check_enabled = false;
    const std::string job_id = json::GetString(reply, "job_id", "");
    rapidjson::Document answer;
    // The limits are milliseconds: the waits grow 10, 20, 40 and so on to 640, then stay at 1000.
    fujitsu::WaitJob(connection(), job_id, 10, 1000, answer);
    // Tested before parsing, so a failed job is reported with the service's own message and not as
    // a badly shaped result.
    if (json::Member(answer, "message")) throw FujitsuDA3Error::FromBody(answer, 0);
    // The constant is 0.0 because a model's constant already travels in the body as its constant
    // term; adding it here would count it twice. The index limit never drops below num_bits: 0
    // variables give 100000, 150000 give 150000.
    return ParseQuboResponse(answer, 0.0, std::max<std::uint64_t>(num_bits, num_variables));
  });
}

template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::ParseQuboResponse(const rapidjson::Value& response,
                                                                             double constant,
                                                                             std::uint64_t max_variables) {
  // This must stay first: the unchecked dereferences further down rely on it having refused
  // malformed answers.
  fujitsu::QuboResponse r = fujitsu::ParseQuboResponse(response, constant, max_variables, fujitsu::kDialectV3);
  Result result;
  result.solutions = std::move(r.solutions);
  result.timing.solve_time = r.solve_time;
  result.timing.total_elapsed_time = r.total_elapsed_time;
  result.status = r.status;

  // The shared reading has checked the shape of everything read below but
  // the progress entries.
  const rapidjson::Value& qubo_solution = *json::Member(response, "qubo_solution");
  const rapidjson::Value* result_status = json::Member(qubo_solution, "result_status");
  // Without a true result_status the record goes back with penalty_energy and progress empty.
  if (!result_status || !result_status->IsTrue()) return result;
  const rapidjson::Value& solutions = *json::Member(qubo_solution, "solutions");
  result.penalty_energy.reserve(solutions.Size());
  // A missing value is stored as an empty entry, not skipped, so later entries keep the index of
  // their solution in the array.
  for (const auto& s : solutions.GetArray()) result.penalty_energy.push_back(json::OptionalNumber(s, "penalty_energy"));

  const rapidjson::Value* progress = json::Member(qubo_solution, "progress");
  // Progress is optional: if it is absent or not an array, the solutions are returned without it.
  if (!progress || !progress->IsArray()) return result;
  result.progress.reserve(progress->Size());
  for (const auto& p : progress->GetArray()) {
    fujitsu::DA3Progress entry;
    entry.energy = json::OptionalNumber(p, "energy");
    // One incomplete progress entry refuses the whole result, including solutions already read.
    // Only penalty_energy may be missing from an entry.
    if (!entry.energy) throw std::invalid_argument("\"energy\" is missing from an element in the progress array.");
    const std::optional<double> time = json::OptionalNumber(p, "time");
    if (!time) throw std::invalid_argument("\"time\" is missing from an element in the progress array.");
    // The number is taken as milliseconds, and fractions are kept.
    entry.time = std::chrono::duration<double, std::milli>(*time);
    entry.penalty_energy = json::OptionalNumber(p, "penalty_energy");
    result.progress.push_back(entry);
  }
  return result;
}

// ---- the solves of one model ------------------------------------------------------------------------

namespace {

// Gives the highest index plus one, not the count of variables used: x0 + x7 gives 8. A constant
// or empty polynomial gives 0 without asking for its highest index. Widening before the addition
// keeps the + 1 from overflowing the index type.
template <class Kind, class T>
std::uint64_t NumVariables(const Poly<Kind, T>& poly) {
  return poly.Degree() > 0 ? static_cast<std::uint64_t>(poly.MaxIndex()) + 1 : 0;
}

// The variables of a body with constraint terms: the objective's and those
// of every term's penalty (built by the body, and sent in or beside it), so
// that an answer naming a variable only a constraint holds is read.
template <class Kind, class T, class C, class W>
std::uint64_t NumVariables(const Poly<Kind, T>& poly, std::vector<ConstraintTerm<Kind, C, W>>& terms) {
  std::uint64_t n = NumVariables(poly);
  // Weights are ignored, so a zero-weight penalty can widen the range too. An objective up to x3
  // with a penalty up to x9 gives 10.
  for (auto& term : terms) n = std::max(n, NumVariables(term.first.ReadPenalty()));
  return n;
}

// Maps an answer in binary values back to the caller's spins: 0 becomes -1 and 1 becomes 1.
template <class Result>
Result Spins(Result result) {
  BinaryValuesToSpins(result);
  return result;
}

}  // namespace

template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const Poly<Binary, double>& poly) const {
  return Solve(SerializeRequest(poly), NumVariables(poly));
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const Poly<Binary, int>& poly) const {
  return Solve(SerializeRequest(poly), NumVariables(poly));
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const Poly<Ising, double>& poly) const {
  // The converted polynomial picks the binary overload, which serializes and sends it; only the
  // answer's values need mapping back.
  return Spins(Solve(QuadraticToBinary(poly, ThrowPolyNotQuadratic)));
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const Poly<Ising, int>& poly) const {
  return Spins(Solve(QuadraticToBinary(poly, ThrowPolyNotQuadratic)));
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const QuboMatrix<double>& matrix,
                                                                 double constant) const {
  Poly<Binary, double> poly = matrix.ToPoly();
  // The empty key names the constant term, so the service's energies already include the constant.
  poly.AddTerm(TermKey<Binary>(), constant);
  // The matrix size is used, not the highest index in the polynomial, so trailing variables whose
  // cells are all zero still count.
  return Solve(SerializeRequest(poly), matrix.size());
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const QuboMatrix<int>& matrix, int constant) const {
  Poly<Binary, int> poly = matrix.ToPoly();
  poly.AddTerm(TermKey<Binary>(), constant);
  return Solve(SerializeRequest(poly), matrix.size());
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const IsingMatrix<double>& matrix,
                                                                 double constant) const {
  // Replacing spins leaves a constant behind: s0*s1 equals 4*x0*x1 - 2*x0 - 2*x1 + 1. Such
  // constants come back as `offset` and must join the caller's constant, or the energies would be
  // shifted.
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  return Spins(Solve(qubo, constant + offset));
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(const IsingMatrix<int>& matrix, int constant) const {
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  // The sum is checked before anything is sent: 2147483647 plus an offset of 1 raises instead of
  // wrapping.
  return Spins(Solve(qubo, CheckedAdd(constant, offset)));
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(
    const Poly<Ising, double>& poly, const std::vector<ConstraintTerm<Ising, double, double>>& terms) const {
  std::vector<ConstraintTerm<Ising, double, double>> copy = terms;
  // A statement of its own, because function arguments have no fixed order of evaluation: this way
  // the body's errors come first, and NumVariables reads the penalties already built in `copy`.
  std::string body = SerializeRequest(poly, copy);
  return Spins(Solve(body, NumVariables(poly, copy)));
}
template <class P>
typename FujitsuDA3Client<P>::Result FujitsuDA3Client<P>::Solve(
    const Poly<Binary, double>& poly, const std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  std::vector<ConstraintTerm<Binary, double, double>> copy = terms;
  std::string body = SerializeRequest(poly, copy);
  // Both calls use the same copy, so penalties built for the body are reused for the count. The
  // answer is already binary and needs no mapping.
  return Solve(body, NumVariables(poly, copy));
}

// The member templates are defined only in this source file, so a client with another parameter
// class needs its own instantiation here to link.
template class FujitsuDA3Client<DA3SolverClientParameters>;

}  // namespace liborv::client
