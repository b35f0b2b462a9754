// RegistryTree.h (host only): the simulated machine's registry, a tree of
// keys with typed values under four roots. Machine wraps it and holds
// the lock.
//
// Threads: none of its own; the Machine's lock guards every call.
#pragma once

#include "ztmachine/Machine.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ztm {

class RegistryTree {
public:
    RegistryTree();
    void Clear();

    bool CreateKey(const std::string& path);
    bool KeyExists(const std::string& path) const;
    bool DeleteKey(const std::string& path);
    bool SetValue(const std::string& path, const std::string& name, const RegistryValue& value);
    bool GetValue(const std::string& path, const std::string& name, RegistryValue* value) const;
    bool DeleteValue(const std::string& path, const std::string& name);
    std::vector<std::string> Subkeys(const std::string& path) const;
    std::vector<std::string> ValueNames(const std::string& path) const;

private:
    // ASCII case-insensitive order, so a std::map finds names as Windows
    // does and iterates them in the order RegEnumKeyEx gives.
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct Key {
        std::string name;                                                 // As created.
        std::map<std::string, std::unique_ptr<Key>, NoCaseLess> subkeys;  // Owned.
        // Values in the order first set; names unique without regard to case.
        std::vector<std::pair<std::string, RegistryValue>> values;
    };
    // Splits path into its root and the subkey names; null root for a
    // path under no root. Empty names (doubled backslashes) are skipped.
    Key* Root(const std::string& path, std::vector<std::string>* names) const;
    Key* Find(const std::string& path) const;

    std::unique_ptr<Key> fRoots[4];  // Owned: HKCR, HKCU, HKLM, HKU.
};

}  // namespace ztm
