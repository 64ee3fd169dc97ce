// Root folder, virtual paths, access rights and the alias menu of the file service.
#include "cloud/webunit.h"

std::string TWebUnit::setFilePath(TWebRes& wr, bool link) { return wr.FilePath; }
void TWebUnit::navigate(TWebRes& wr, std::string target) {}
std::string TWebUnit::accRights(TWebRes& wr, const std::string& folder, const std::string& inherited) {
  return inherited;
}
TStrings TWebUnit::buildAliasMenu(TWebRes& wr) { return TStrings(); }
