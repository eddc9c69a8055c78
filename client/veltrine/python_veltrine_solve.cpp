// VeltrineClient.solve: the eight model overloads shared by the clients.
#include "client/python_client_solve.h"
#include "client/veltrine/python_veltrine.h"

namespace liborv::client {

void DefineVeltrineSolve(VeltrineClientClass& cls, DocstringTable& docs) { DefineModelSolves(cls, docs); }

}  // namespace liborv::client
