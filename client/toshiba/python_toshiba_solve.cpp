// ToshibaClient.solve: the model overloads shared by the clients, and the
// data overloads of the special solvers (positional, tried last).
#include "client/python_client_solve.h"
#include "client/toshiba/python_toshiba.h"

namespace liborv::client {

void DefineToshibaModelSolves(ToshibaClientClass& cls, DocstringTable& docs) { DefineModelSolves(cls, docs); }

void DefineToshibaDataSolves(ToshibaClientClass& cls) {
  cls.def("solve", [](const ToshibaSbmClient& c, const toshiba::TSPData& data) { return c.Solve(data); });
  cls.def("solve", [](const ToshibaSbmClient& c, const toshiba::QAPData& data) { return c.Solve(data); });
  cls.def("solve", [](const ToshibaSbmClient& c, const toshiba::ShiftData& data) { return c.Solve(data); });
}

}  // namespace liborv::client
