// The folder page of the file service.
#include "cloud/webunit.h"

void TWebUnit::Files(TWebRes& wr) { wr.SendContent(); }
