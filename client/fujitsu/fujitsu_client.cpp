// The client template of the Digital Annealer clients: settings, copies and
// the solve of one problem on either interface.
#include "client/fujitsu/fujitsu_client.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "client/client_error.h"
#include "client/json_reader.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace json = utility::json;

// The other constructors delegate to this one, so the URL and token rules are in place before any
// setting is given or copied.
template <class P, fujitsu::EndpointVersion V, bool kFlag>
FujitsuClient<P, V, kFlag>::FujitsuClient()
    : TokenServiceSettings(UrlRule{kDefaultUrl, "url is empty."}, TokenRule{"token is not provided."}) {}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
FujitsuClient<P, V, kFlag>::FujitsuClient(const std::string& token_text, const std::string& url_text,
                                          const std::string& proxy_text)
    : FujitsuClient() {
  this->SetGivenTexts(token_text, url_text, proxy_text);
}

// Builds a default client first and then takes over values, rather than copying the base class, so
// that the properties stay bound to this object and not to `other`.
template <class P, fujitsu::EndpointVersion V, bool kFlag>
FujitsuClient<P, V, kFlag>::FujitsuClient(const FujitsuClient& other) : FujitsuClient() {
  CopyValues(other);
}
// A move copies as well: CopyValues takes a const reference, so the source keeps its token,
// settings and parameters.
template <class P, fujitsu::EndpointVersion V, bool kFlag>
FujitsuClient<P, V, kFlag>::FujitsuClient(FujitsuClient&& other) : FujitsuClient() {
  CopyValues(other);
}
// Replaces values only; the properties of this object remain the ones it was built with.
// Self-assignment is handled in CopyValues.
template <class P, fujitsu::EndpointVersion V, bool kFlag>
FujitsuClient<P, V, kFlag>& FujitsuClient<P, V, kFlag>::operator=(const FujitsuClient& other) {
  CopyValues(other);
  return *this;
}
template <class P, fujitsu::EndpointVersion V, bool kFlag>
FujitsuClient<P, V, kFlag>& FujitsuClient<P, V, kFlag>::operator=(FujitsuClient&& other) {
  CopyValues(other);
  return *this;
}

// All four copy and move operations end here. A data member added to the client has to be copied
// here too, or copies would silently keep its default.
template <class P, fujitsu::EndpointVersion V, bool kFlag>
void FujitsuClient<P, V, kFlag>::CopyValues(const FujitsuClient& o) {
  if (this == &o) return;
  this->CopySettings(o);
  parameters = o.parameters;
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
fujitsu::Connection FujitsuClient<P, V, kFlag>::connection() const {
  // The values fill Connection's members in declaration order, and several are strings, so a
  // swapped pair would still compile. The dialect and the health checks keep their defaults: v2,
  // and on.
  return {url_, ProxyText(), token_, fujitsu::KeyHeader(V), write_request_data_, write_response_data_};
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::ParseQuboResponse(
    const rapidjson::Value& response, double constant, std::uint64_t max_variables) {
  // The qualified name is needed: unqualified, the call would find this member function instead of
  // the namespace's parser. The parser has already added the constant to the energies, so it must
  // not be added again here.
  fujitsu::QuboResponse r = fujitsu::ParseQuboResponse(response, constant, max_variables);
  Result result;
  result.solutions = std::move(r.solutions);
  result.timing.cpu_time = r.cpu_time;
  result.timing.queue_time = r.queue_time;
  result.timing.solve_time = r.solve_time;
  result.timing.total_elapsed_time = r.total_elapsed_time;
  result.timing.detailed.anneal_time = r.anneal_time;
  result.status = r.status;
  result.solver_input_parameters = std::move(r.solver_input_parameters);
  return result;
}

// The common path of the solves: build the body, send it, read the answer. `problem` only refers
// to the caller's polynomial or matrix, which therefore has to live until the body is dumped.
template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Exchange(json::Object problem,
                                                                                   const char* member, double constant,
                                                                                   std::uint64_t num_variables) const {
  // The constant is not part of the body, so the JSON writer would not notice an inf or nan in it.
  CheckFiniteConstant(constant);
  json::Object body;
  body.Append(member, std::move(problem));
  body.Append(kTraits.key, parameters.ToJsonObject());
  // Written before anything is sent: a problem the writer refuses sends
  // nothing.
  const std::string text = body.Dump(false);
  // Kept outside the lambda because the masking of an error's message needs the connection after
  // the exchange has failed.
  const fujitsu::Connection c = connection();
  return fujitsu::WithCredentialsMasked(c, [&] {
    rapidjson::Document answer;
    if constexpr (V == fujitsu::EndpointVersion::V1) {
      fujitsu::PostQuboSolve(c, text, answer);
    } else {
      // The reply to the submission carries just the job's id; the solution arrives in `answer`
      // once the job has finished.
      rapidjson::Document reply;
      fujitsu::PostAsyncQuboSolve(c, text, reply);
      const std::string job_id = json::GetString(reply, "job_id", "");
      // The pauses between polls start at 10 ms and double up to 1000 ms: 10, 20, 40 and so on.
      fujitsu::WaitJob(c, job_id, 10, 1000, answer);
      // A finished job can report its failure inside a successful answer, so this comes before the
      // parsing. IsObject is tested first because RapidJSON's HasMember requires an object.
      if (answer.IsObject() && answer.HasMember("error")) throw FujitsuDAJobError(answer);
    }
    // An index in the answer must lie below this limit. It is the larger of the two numbers, so a
    // problem of 10 variables still admits indices up to num_bits - 1. The template argument is
    // spelled out because the operands differ in type.
    const std::uint64_t limit = std::max<std::uint64_t>(num_bits, num_variables);
    return ParseQuboResponse(answer, constant, limit);
  });
}

namespace {

template <class T>
std::uint64_t NumVariables(const Poly<Binary, T>& poly) {
  // A constant or empty polynomial mentions no variable, so it has no largest index and counts as
  // 0. A largest index of 4 gives 5.
  return poly.Degree() > 0 ? static_cast<std::uint64_t>(poly.MaxIndex()) + 1 : 0;
}

}  // namespace

// `offset` is not sent; it is added to the energies that come back. With offset 5, an energy of -2
// from the service is returned as 3.
template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const Poly<Binary, double>& poly,
                                                                                double offset) const {
  return Exchange(fujitsu::FujitsuBinaryPolynomial::ToJsonObject(poly), "binary_polynomial", offset,
                  NumVariables(poly));
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const Poly<Binary, int>& poly,
                                                                                double offset) const {
  return Exchange(fujitsu::FujitsuBinaryPolynomial::ToJsonObject(poly), "binary_polynomial", offset,
                  NumVariables(poly));
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const Poly<Ising, double>& poly) const {
  // A term of too high a degree is refused in this conversion, before any request. The result is a
  // named local because the JSON object built from it refers to it until the dump.
  const Poly<Binary, double> binary = QuadraticToBinary(poly, ThrowPolyNotQuadratic);
  // The offset is 0 because the conversion's constant is already a term of the binary polynomial;
  // passing it here would count it twice.
  Result result = Solve(binary, 0.0);
  BinaryValuesToSpins(result);
  return result;
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const Poly<Ising, int>& poly) const {
  // The coefficients stay integers through the conversion, so they are sent as exact numbers.
  const Poly<Binary, int> binary = QuadraticToBinary(poly, ThrowPolyNotQuadratic);
  Result result = Solve(binary, 0.0);
  BinaryValuesToSpins(result);
  return result;
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const QuboMatrix<double>& matrix,
                                                                                double constant) const {
  // The member name has to go with the writer that built the object: the matrix writer with
  // "qubo_matrix", the polynomial writer with "binary_polynomial".
  return Exchange(fujitsu::FujitsuQuboMatrix::ToJsonObject(matrix), "qubo_matrix", constant, matrix.size());
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const QuboMatrix<int>& matrix,
                                                                                double constant) const {
  return Exchange(fujitsu::FujitsuQuboMatrix::ToJsonObject(matrix), "qubo_matrix", constant, matrix.size());
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const IsingMatrix<double>& matrix,
                                                                                double constant) const {
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  // A coupling 3*s0*s1 with constant 10 is sent as 12, -6, -6 and leaves the offset 3. The
  // service's energy 0 at q = (0, 0) then becomes 13, which is 3*(-1)*(-1) + 10.
  Result result = Exchange(fujitsu::FujitsuQuboMatrix::ToJsonObject(qubo), "qubo_matrix", constant + offset,
                           qubo.size());
  BinaryValuesToSpins(result);
  return result;
}

template <class P, fujitsu::EndpointVersion V, bool kFlag>
typename FujitsuClient<P, V, kFlag>::Result FujitsuClient<P, V, kFlag>::Solve(const IsingMatrix<int>& matrix,
                                                                                std::int64_t constant) const {
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  // Exact: both integers fit in 64 bits with room to spare.
  const std::int64_t sum = constant + static_cast<std::int64_t>(offset);
  // Rounds once, after the sum. With constant 9007199254740993 and offset -1 the result is
  // 9007199254740992; converting the constant first would end at 9007199254740991.
  Result result = Exchange(fujitsu::FujitsuQuboMatrix::ToJsonObject(qubo), "qubo_matrix", static_cast<double>(sum),
                           qubo.size());
  BinaryValuesToSpins(result);
  return result;
}

// The version comes from the record's own traits, so it agrees with the static_assert in the
// class.
#define LIBORV_FUJITSU_INSTANTIATE(Client, Record) \
  template class FujitsuClient<fujitsu::Record, fujitsu::Record::kTraits.version>;
// The member functions are defined in this source file, so other files can link only against the
// clients instantiated here. A new client joins through the list in the header.
LIBORV_FUJITSU_CLIENTS(LIBORV_FUJITSU_INSTANTIATE)
#undef LIBORV_FUJITSU_INSTANTIATE

}  // namespace liborv::client
