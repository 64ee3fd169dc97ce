#pragma once
// The built-in web content linked into the program (generated table).
#include "util/resources.h"
#include <span>

std::span<const ResEntry> webContentEntries();
