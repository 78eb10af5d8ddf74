// Every entry of a ZIP package, read back through minizip's unzip.
#pragma once

#include <minizip/unzip.h>

#include <map>
#include <string>
#include <vector>

// Every entry, decompressed; `error` names the first entry that fails to read
// or whose CRC does not match.
struct Package {
  std::string error;
  std::vector<std::string> order;
  std::map<std::string, std::string> parts;
};

inline Package ReadPackage(const std::string& path) {
  Package p;
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) {
    p.error = "not a ZIP archive";
    return p;
  }
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[256];
    unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string data;
    int n = unzOpenCurrentFile(zip);
    char buf[65536];
    while (n == UNZ_OK && (n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) {
      data.append(buf, static_cast<size_t>(n));
      n = UNZ_OK;
    }
    if (n < 0 || unzCloseCurrentFile(zip) != UNZ_OK) {
      p.error = std::string("cannot read ") + name;
      break;
    }
    p.order.push_back(name);
    p.parts[name] = data;
  }
  unzClose(zip);
  return p;
}

// A workbook's parts but for the time it was written (docProps/core.xml),
// each name and part in name order, as one text: equal for two writings of
// one table.
inline std::string PartsButTime(const std::string& path) {
  Package package = ReadPackage(path);
  package.parts.erase("docProps/core.xml");
  std::string all = package.error;
  for (const auto& [name, part] : package.parts) all += name + "\n" + part + "\n";
  return all;
}
