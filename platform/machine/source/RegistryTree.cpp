// RegistryTree.cpp (host only): the simulated machine's registry tree.
#include "RegistryTree.h"

#include <algorithm>

namespace ztm {

namespace {

struct RootName {
    const char* full;
    const char* shortName;
};
// Index order matches fRoots. Clear names each root by its full name, and Root accepts either the
// full or the short form.
const RootName kRoots[4] = {
    {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_CURRENT_USER", "HKCU"},
    {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_USERS", "HKU"},
};

// ASCII letters only, whatever locale the process runs under.
int CompareNoCase(const std::string& a, const std::string& b)
{
    // Compares the common prefix first, then the shorter string sorts first: "Run" vs "run" gives
    // 0, "Ab" vs "abc" gives -1.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Adding 32 maps 'A'..'Z' onto 'a'..'z'. Bytes of 0x80 and above stay unchanged and,
        // compared unsigned, sort after all ASCII.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return CompareNoCase(a, b) == 0;
}

}  // namespace

// Used as the subkeys map order, so two names differing only in case address the same key.
bool RegistryTree::NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return CompareNoCase(a, b) < 0;
}

RegistryTree::RegistryTree()
{
    // Going through Clear makes a new tree identical to a cleared one: four empty roots.
    Clear();
}

void RegistryTree::Clear()
{
    for (int i = 0; i < 4; ++i) {
        // Replacing the pointer frees the whole previous subtree.
        fRoots[i] = std::make_unique<Key>();
        fRoots[i]->name = kRoots[i].full;
    }
}

RegistryTree::Key* RegistryTree::Root(const std::string& path, std::vector<std::string>* names) const
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        // Example: "HKLM\\Software\\\\X" yields parts HKLM, Software, X. A leading backslash gives
        // an empty part, which is dropped.
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (parts.empty())
        return nullptr;
    for (int i = 0; i < 4; ++i) {
        if (SameName(parts[0], kRoots[i].full) || SameName(parts[0], kRoots[i].shortName)) {
            // The root part is excluded, so a bare "HKCU" gives an empty names list.
            names->assign(parts.begin() + 1, parts.end());
            return fRoots[i].get();
        }
    }
    return nullptr;
}

RegistryTree::Key* RegistryTree::Find(const std::string& path) const
{
    std::vector<std::string> names;
    // With an empty names list the root itself is returned; the first missing level turns key null
    // and stops the walk.
    Key* key = Root(path, &names);
    for (const std::string& name : names) {
        if (!key)
            break;
        auto it = key->subkeys.find(name);
        key = (it == key->subkeys.end()) ? nullptr : it->second.get();
    }
    return key;
}

bool RegistryTree::CreateKey(const std::string& path)
{
    std::vector<std::string> names;
    Key* key = Root(path, &names);
    if (!key)
        return false;
    for (const std::string& name : names) {
        // operator[] inserts an empty slot for a new name. An existing key keeps the spelling it
        // was created with. A bare root path returns true and creates nothing.
        std::unique_ptr<Key>& slot = key->subkeys[name];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = name;
        }
        key = slot.get();
    }
    return true;
}

bool RegistryTree::KeyExists(const std::string& path) const
{
    return Find(path) != nullptr;
}

bool RegistryTree::DeleteKey(const std::string& path)
{
    std::vector<std::string> names;
    Key* parent = Root(path, &names);
    // A root can never be deleted, because it has no names left after splitting.
    if (!parent || names.empty())
        return false;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        auto it = parent->subkeys.find(names[i]);
        if (it == parent->subkeys.end())
            return false;
        parent = it->second.get();
    }
    // Erasing a subkey frees its whole subtree. A missing last name returns false.
    return parent->subkeys.erase(names.back()) == 1;
}

bool RegistryTree::SetValue(const std::string& path, const std::string& name, const RegistryValue& value)
{
    // Missing keys are created first, so the Find below cannot return null once CreateKey
    // succeeded.
    if (!CreateKey(path))
        return false;
    Key* key = Find(path);
    for (auto& entry : key->values) {
        if (SameName(entry.first, name)) {
            // Replacing a value keeps its original name spelling and its position in the list.
            entry.second = value;
            return true;
        }
    }
    key->values.emplace_back(name, value);
    return true;
}

bool RegistryTree::GetValue(const std::string& path, const std::string& name, RegistryValue* value) const
{
    const Key* key = Find(path);
    if (!key)
        return false;
    for (const auto& entry : key->values) {
        if (SameName(entry.first, name)) {
            // A null value pointer turns the call into an existence test.
            if (value)
                *value = entry.second;
            return true;
        }
    }
    return false;
}

bool RegistryTree::DeleteValue(const std::string& path, const std::string& name)
{
    Key* key = Find(path);
    if (!key)
        return false;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (SameName(it->first, name)) {
            key->values.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> RegistryTree::Subkeys(const std::string& path) const
{
    std::vector<std::string> names;
    if (const Key* key = Find(path)) {
        for (const auto& entry : key->subkeys)
            names.push_back(entry.second->name);
    }
    return names;
}

std::vector<std::string> RegistryTree::ValueNames(const std::string& path) const
{
    std::vector<std::string> names;
    if (const Key* key = Find(path)) {
        // Names come in the order first set, spelled as when first set.
        for (const auto& entry : key->values)
            names.push_back(entry.first);
    }
    return names;
}

}  // namespace ztm
