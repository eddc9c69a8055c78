// The Gurobi client: its settings, the building of a binary quadratic model
// through the loaded library, and the solve and tune runs on a worker thread
// that Ctrl-C can stop.
//
// Every Gurobi call is checked as soon as it returns (CheckGurobiError). A
// model lives in a GurobiModel holder and is freed on every way out, failures
// and Ctrl-C included: an interrupted run asks Gurobi to stop (GRBterminate),
// waits for the worker to return, and only then frees the model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/client_error.h"
#include "client/client_result.h"
#include "client/gurobi/gurobi_api.h"
#include "client/property.h"
#include "core/constraint.h"
#include "core/poly.h"

namespace liborv {
template <class T>
class QuboMatrix;
template <class T>
class IsingMatrix;
template <class Kind, class P, class C, class W>
class QuadraticModel;
}  // namespace liborv

namespace liborv::client {

// An error that the Gurobi library reported: its code, and the message
// "<code>: <Gurobi's last error text>".
class GurobiError : public CodedClientError {
 public:
  GurobiError(int code, const std::string& text) : CodedClientError(text, code) {}
};

// Nothing for code 0; otherwise throws GurobiError with the environment's last
// error text.
void CheckGurobiError(GRBenv* env, int code);

inline constexpr int kGurobiStatusOptimal = 2;
inline constexpr int kGurobiStatusTimeLimit = 9;
inline constexpr std::int64_t kGurobiMaxVariables = 2147483647;

// The name of a Gurobi status code: "LOADED" (1) to "USER_OBJ_LIMIT" (15);
// any other code reads "UNKNOWN".
const char* GurobiStatusName(int code);

// The extension that the file-name checks test: the part of the file name from
// its last dot, or, when that is ".zip", ".gz", ".bz2" or ".7z", the extension
// of the name without it. Empty for "", "." and ".." and for a name without a
// dot.
std::string UncompressedExtension(const std::string& path);

class GurobiClient;

template <>
struct Timing<GurobiClient> : TimingBase<Timing<GurobiClient>> {
  // Gurobi's "Runtime" of the optimisation, in seconds.
  double runtime = 0.0;
};

template <>
struct ClientResult<GurobiClient> : ClientResultBase<GurobiClient> {
  struct Status {
    bool optimal = false;     // status code 2
    bool time_limit = false;  // status code 9
    std::int32_t value = 0;   // Gurobi's "Status"
    std::string status_code;  // its name (GurobiStatusName)
  };
  Timing<GurobiClient> timing;
  Status status;
};

// Owns one Gurobi model. The destructor frees it without a check (failure
// paths); Release frees it and checks the result (the success path).
class GurobiModel {
 public:
  GurobiModel() = default;
  explicit GurobiModel(GRBmodel* model) : model_(model) {}
  GurobiModel(GurobiModel&& o) noexcept : model_(o.model_) { o.model_ = nullptr; }
  GurobiModel& operator=(GurobiModel&& o) noexcept;
  GurobiModel(const GurobiModel&) = delete;
  GurobiModel& operator=(const GurobiModel&) = delete;
  ~GurobiModel();

  GRBmodel* get() const { return model_; }
  // The model's own environment (a copy of the one it was made in).
  GRBenv* env() const;
  // Checks `code` against the model's environment.
  void Check(int code) const { CheckGurobiError(env(), code); }
  void Release();

 private:
  GRBmodel* model_ = nullptr;
};

class GurobiClient : public IClient<GurobiClient> {
 public:
  class Parameters {
   public:
    OptionalProperty<double> time_limit;
    OptionalProperty<double> tune_time_limit;
    OptionalProperty<std::string> prmfile;
    // Taken wide so that a value beyond 32 bits is refused by the check, not
    // wrapped.
    OptionalProperty<int, std::int64_t> threads;
    OptionalProperty<double> node_file_start;
    OptionalProperty<std::string> node_file_dir;
    OptionalProperty<std::string> logfile;
    OptionalProperty<int> mip_focus;
    OptionalProperty<double> heuristics;
    OptionalProperty<std::string> tune_file;

    std::optional<double> time_limit_value;
    std::optional<double> tune_time_limit_value;
    std::optional<std::string> prmfile_value;
    std::optional<int> threads_value;
    std::optional<double> node_file_start_value;
    std::optional<std::string> node_file_dir_value;
    std::optional<std::string> logfile_value;
    std::optional<int> mip_focus_value;
    std::optional<double> heuristics_value;
    std::optional<std::string> tune_file_value;

    Parameters() { Bind(); }
    // Copies take the values only; their accessors act on the copy.
    Parameters(const Parameters& o);
    Parameters(Parameters&& o) noexcept;
    Parameters& operator=(const Parameters& o);
    Parameters& operator=(Parameters&& o) noexcept;

   private:
    void Bind();
    template <class P>
    void AssignValues(P&& o);
  };

  std::optional<std::string> write_model_value;
  std::optional<std::string> write_solution_value;
  // One path for the whole process, shared by every client.
  Property<const std::string&, const std::string&> gurobi_path;
  OptionalProperty<std::string> write_model;
  OptionalProperty<std::string> write_solution;
  Parameters parameters;

  GurobiClient() { Bind(); }
  GurobiClient(const GurobiClient& o);
  GurobiClient(GurobiClient&& o) noexcept;
  GurobiClient& operator=(const GurobiClient& o);
  GurobiClient& operator=(GurobiClient&& o) noexcept;

  // The process-wide library path ("" until set).
  static std::string& GurobiPath();
  // A new environment owned by the caller: loads the library (the process-wide
  // path first), then creates it. "Gurobi not correctly loaded" when no
  // library or no environment can be had.
  static GRBenv* GetEnv();
  // The one environment every model is made in: created on first use, kept
  // for the life of the process; a failed creation is retried next time.
  static GRBenv* SharedEnv();

  // ---- model building ------------------------------------------------------
  // A new model holding one binary variable per index (largest index + 1, at
  // least 1, for a polynomial; the matrix size for a matrix; at least as many
  // as every constraint row uses), the client's parameters and the objective.
  template <class C>
  GurobiModel BuildModel(const Poly<Binary, C>& poly) const;
  template <class C, class TC, class W>
  GurobiModel BuildModel(const Poly<Binary, C>& poly, std::vector<ConstraintTerm<Binary, TC, W>>& terms) const;
  // Matrix forms: any upper-triangular matrix with size() and (i, j) entries.
  template <class M, class T>
  GurobiModel BuildMatrixModel(const M& matrix, T constant) const;
  template <class M, class T, class TC, class W>
  GurobiModel BuildMatrixModel(const M& matrix, T constant, std::vector<ConstraintTerm<Binary, TC, W>>& terms) const;

  // Applies the client's parameters to the model's environment: LogToConsole 0,
  // the parameter file, then each explicit setting that is set.
  void ApplyParameters(const GurobiModel& model) const;

  // The objective: linear terms as "Obj", quadratic ones in one
  // GRBaddqpterms, the constant as "ObjCon". A term of degree three or more
  // raises std::out_of_range "Poly must be quadratic".
  template <class C>
  static void SetObjective(const GurobiModel& model, const Poly<Binary, C>& poly);
  template <class M, class T>
  static void SetObjective(const GurobiModel& model, const M& matrix, T constant);

  // Every term as a hard constraint, in list order: its condition on its
  // logical polynomial when it has both, else its penalty equal to 0. Terms
  // without a penalty get one first (the constraint's own publication).
  // Linear rows go in one GRBaddconstrs, each quadratic row in its own
  // GRBaddqconstr. Strict inequalities: with integer data x < r becomes
  // x <= r - 1 and x > r becomes x >= r + 1; with real data the bound moves by
  // twice Gurobi's feasibility tolerance (at least 1e-10), so a point that
  // Gurobi accepts within its tolerance is still strictly inside.
  template <class C, class W>
  static void AddConstraints(const GurobiModel& model, std::vector<ConstraintTerm<Binary, C, W>>& terms);

  // ---- solve and tune --------------------------------------------------------
  // Ising inputs are solved as binary ones (s = 2x - 1) and their values turned
  // back into spins.
  template <class Kind, class C>
  ClientResult<GurobiClient> SolveImpl(const Poly<Kind, C>& poly) const;
  template <class C, class TC, class W>
  ClientResult<GurobiClient> SolveImpl(const Poly<Binary, C>& poly,
                                       std::vector<ConstraintTerm<Binary, TC, W>>& terms) const;

  // A matrix with a constant of its coefficient type; an Ising matrix is
  // solved as its binary form (s = 2x - 1, its constant added).
  template <class T>
  ClientResult<GurobiClient> SolveImpl(const QuboMatrix<T>& matrix, T constant) const;
  template <class T>
  ClientResult<GurobiClient> SolveImpl(const IsingMatrix<T>& matrix, T constant) const;
  template <class T, class TC, class W>
  ClientResult<GurobiClient> SolveImpl(const QuboMatrix<T>& matrix, T constant,
                                       std::vector<ConstraintTerm<Binary, TC, W>>& terms) const;

  // The path of the tuned parameter file, or nothing when tuning found none.
  // Matrices are tuned with the objective constant 0: a constant does not
  // change which parameters work best.
  template <class Kind, class C>
  std::optional<std::string> Tune(const Poly<Kind, C>& poly) const;
  template <class C, class TC, class W>
  std::optional<std::string> Tune(const Poly<Binary, C>& poly,
                                  std::vector<ConstraintTerm<Binary, TC, W>>& terms) const;

  template <class T>
  std::optional<std::string> Tune(const QuboMatrix<T>& matrix, T constant) const;
  template <class T>
  std::optional<std::string> Tune(const IsingMatrix<T>& matrix, T constant) const;
  template <class T, class TC, class W>
  std::optional<std::string> Tune(const QuboMatrix<T>& matrix, T constant,
                                  std::vector<ConstraintTerm<Binary, TC, W>>& terms) const;

  // A quadratic model of one of the four kinds, read in its logical form (the
  // model keeps the forms made here on first use). Binary: the logical
  // objective alone (the logical matrix with the constant 0 for a model made
  // from a matrix, else the logical polynomial) with the constraint terms as
  // hard constraints. Ising: the logical model with the weighted penalties
  // added (its matrix with the constant 0, or its polynomial), no constraint.
  template <class Kind, class C>
  std::optional<std::string> Tune(QuadraticModel<Kind, C, C, C>& model) const;

  // The steps after the build, shared by every input form.
  ClientResult<GurobiClient> OptimizeModel(GurobiModel& model, bool ising) const;
  std::optional<std::string> TuneModel(GurobiModel& model) const;
  static ClientResult<GurobiClient> ReadResult(const GurobiModel& model);
  std::optional<std::string> SaveTuneResult(const GurobiModel& model) const;

 private:
  void Bind();
  GurobiModel NewModel(std::int64_t num_vars) const;
};

// Runs `call` (GRBoptimize or GRBtunemodel) on the model on a worker thread
// while the calling thread waits with SIGINT caught. A SIGINT asks Gurobi to
// stop (GRBterminate), waits for the worker, and throws std::runtime_error
// "KeyboardInterrupt"; a failure of the call is raised on the calling thread.
void RunGurobiInterruptibly(const GurobiModel& model, const GurobiSlot<gurobi_fn::GRBoptimize>& call);

// The problem-size check shared with the solver path.
void CheckGurobiProblemSize(std::uint64_t num_vars);

}  // namespace liborv::client

#include "client/gurobi/gurobi_client_impl.h"
