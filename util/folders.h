#pragma once
// Process-wide folders, path resolution and INI settings files.
// Folder values end with "/". The "program folder" is the home folder: $TESSARO_HOME
// when set, else the folder of the running program file.
#include "util/strlist.h"
#include "util/text.h"
#include <cstdint>
#include <string>
#include <string_view>

extern std::string ProgramDir;      // home folder, with trailing "/"
extern std::string ProgramFile;     // full path of the running program file (/proc/self/exe)
extern std::string DocDir;          // data folder, with trailing "/"
extern std::string DatDir;          // settings folder, with trailing "/"
extern std::string AppTitle;        // application title; "Tessaro" once the entry sets it
extern std::string ProgramVersion;  // four-number version of the program
extern int32_t PortableMode;        // < 0 read from INI, 0 off, > 0 on

// Start-up routine: title, folders, version.
void initApp();
// Sets ProgramDir, DocDir, DatDir and changes into DocDir when it exists.
void initFolders();
// "doc", "*doc", "*" / "app", "dat", "*app", "*dat", "**" / "adat", "aapp"; else "".
std::string getFolder(std::string_view kind);
enum class SpecialFolder { Documents, RoamingAppData, CommonAppData };
std::string getSpecialFolder(SpecialFolder id);
// True unless the folder lies on a network file system (NFS, SMB/CIFS, SSHFS, ...).
bool isLocalDrive(const std::string& path);
std::string addSlash(std::string_view path);
// Resolves fileName against folder (placeholders "*", "**", "#p", "*doc*", "*dat*",
// "*path*"; leading "../" climbs, never above "/").
std::string getPath(std::string_view fileName, std::string_view folder);

std::string rIni(std::string_view section, std::string_view key, std::string_view def,
                 std::string_view fileName = "", std::string_view folder = "");
// Writes only when the stored value differs; creates missing folders; flushes.
// Throws std::system_error when the folder or file cannot be written.
bool wIni(std::string_view section, std::string_view key, const Variant& value,
          std::string_view fileName = "", std::string_view folder = "");
inline bool wIni(std::string_view section, std::string_view key, std::string_view value,
                 std::string_view fileName = "", std::string_view folder = "") {
  return wIni(section, key, Variant::fromText(std::string(value)), fileName, folder);
}
bool readSection(const TStrings& lines, TStrings& target, std::string_view name);

// The home folder as the environment and the program file say (for start-up code).
std::string homeFolder();
// The program's name without folder and extension: "tessaro". It names the settings
// file (".ini" gives "tessaro.ini") and its default section, whatever the binary is called.
std::string programName();
