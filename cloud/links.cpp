// Shared links: the link table operations and the answer to a link request.
#include "cloud/webunit.h"

std::string TWebUnit::Link(const std::string& n, const std::string& act) { return ""; }
void TWebUnit::getFileFromLink(TWebRes& wr) { wr.SendContent(); }
