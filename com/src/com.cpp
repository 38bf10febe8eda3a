// Process-wide COM state: the class registry, module handles, per-thread
// initialisation counts and the running object table.
#include "com/com.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// One registration of a class: module entries carry a path and no creation function, built-in
// entries carry a creation function and an empty path.
struct ClassEntry {
    std::string modulePath;  // empty for built-ins
    ComCreateFn builtin = nullptr;
    std::string name;
};

// A module's dlopen handle and its resolved entry points. canUnloadNow may be null, and then
// CoFreeUnusedLibraries never closes the module.
struct LoadedModule {
    void *handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

// One mutex guards all three maps. Built-ins and modules live in separate maps, so registering one
// kind never removes the other, and lookup checks built-ins first. loaded is keyed by path, so
// classes sharing one module share one handle.
struct Registry {
    std::mutex mutex;
    std::unordered_map<GUID, ClassEntry, GuidHash> builtins;
    std::unordered_map<GUID, ClassEntry, GuidHash> modules;
    std::map<std::string, LoadedModule> loaded;
};

// As a function-local static, the registry is created on first call, whatever order the shared
// objects are initialised in.
Registry &registry() {
    static Registry *r = new Registry;  // never destroyed: modules may call in during exit
    return *r;
}

// The live count is raised in every CUnknown constructor and lowered in its destructor. The lock
// count is moved by CClassFactory::LockServer. t_initCount is separate for each thread.
std::atomic<long> g_liveObjects{0};
std::atomic<long> g_serverLocks{0};
thread_local int t_initCount = 0;

// Returns -1 for any non-hex character, which GuidFromString uses to reject the text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- HRESULT names -------------------------------------------------------
std::string HResultName(HRESULT hr) {
    switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_NOTIMPL: return "E_NOTIMPL";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_POINTER: return "E_POINTER";
    case E_ABORT: return "E_ABORT";
    case E_FAIL: return "E_FAIL";
    case E_UNEXPECTED: return "E_UNEXPECTED";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_INVALIDARG: return "E_INVALIDARG";
    case CLASS_E_NOAGGREGATION: return "CLASS_E_NOAGGREGATION";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    case REGDB_E_CLASSNOTREG: return "REGDB_E_CLASSNOTREG";
    case CO_E_DLLNOTFOUND: return "CO_E_DLLNOTFOUND";
    case CO_E_ERRORINDLL: return "CO_E_ERRORINDLL";
    default: break;
    }
    char buf[16];
    // The cast makes a failure code such as 0x80040217 print as eight hex digits instead of a
    // negative number.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// ---- GUID ------------------------------------------------------------------
std::string GuidToString(const GUID &g) {
    // The braced form is 38 characters, which with the terminator fits in 40.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool GuidFromString(const std::string &text, GUID *out) {
    std::string s = text;
    // A 38-character text must have both braces and is cut down to the inner 36. Text of any other
    // length must already be exactly 36.
    if (s.size() == 38) {
        if (s.front() != '{' || s.back() != '}') return false;
        s = s.substr(1, 36);
    }
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string hex;
    // This collects the 32 hex digits with the dashes dropped. Data1 comes from digits 0-7, Data2
    // from 8-11, Data3 from 12-15, and Data4[i] from the pair starting at 16 + 2i.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        if (hexValue(s[i]) < 0) return false;
        hex += s[i];
    }
    auto read = [&](std::size_t pos, std::size_t digits) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < digits; ++i) v = (v << 4) | static_cast<unsigned>(hexValue(hex[pos + i]));
        return v;
    };
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(read(0, 8));
    g.Data2 = static_cast<std::uint16_t>(read(8, 4));
    g.Data3 = static_cast<std::uint16_t>(read(12, 4));
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(read(16 + 2 * i, 2));
    // With a null out the text is only validated.
    if (out) *out = g;
    return true;
}

// ---- CUnknown ----------------------------------------------------------------
namespace {
// Adapts the non-delegating side to IUnknown for a CUnknown that is its own owner.
}

// Unaggregated, owner_ points at this object's own non-delegating interface viewed as IUnknown.
// Since the three vtable slots line up, the owner calls that DECLARE_IUNKNOWN forwards land on the
// NonDelegating methods.
CUnknown::CUnknown(const char *name, IUnknown *outer)
    : name_(name ? name : ""),
      owner_(outer ? outer : reinterpret_cast<IUnknown *>(static_cast<INonDelegatingUnknown *>(this))) {
    ++g_liveObjects;
}

CUnknown::~CUnknown() { --g_liveObjects; }

// Only IUnknown is answered here, and it is answered with the non-delegating pointer, which lets
// an aggregating outer object hold the inner object's own unknown.
HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        // The non-delegating unknown has IUnknown's slot layout.
        *ppv = static_cast<INonDelegatingUnknown *>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++ref_); }

// Setting ref_ to 1 before the delete means an AddRef/Release pair made during destruction goes
// 1→2→1 and never reaches zero a second time.
ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    long r = --ref_;
    if (r == 0) {
        // Guard against re-entrant releases during destruction.
        ref_ = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(r);
}

long ComLiveObjectCount() { return g_liveObjects.load(); }

// A null obj is handed out as null with S_OK.
HRESULT GetInterface(IUnknown *obj, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = obj;
    if (obj) obj->AddRef();
    return S_OK;
}

// ---- initialisation ------------------------------------------------------------
HRESULT CoInitializeEx(void *, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }
// The flags are ignored by CoInitializeEx, so this counts the same way.
HRESULT CoInitialize(void *r) { return CoInitializeEx(r, COINIT_APARTMENTTHREADED); }
// Extra calls stop at zero instead of going negative.
void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}
int CoInitializeCount() { return t_initCount; }

// A zero size is raised to 1 because malloc(0) may return null.
void *CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void *p) { std::free(p); }

// ---- class registry ------------------------------------------------------------
HRESULT ComRegisterModuleClass(REFCLSID clsid, const std::string &modulePath, const std::string &name) {
    // Registering a class again replaces its earlier path and name.
    if (modulePath.empty()) return E_INVALIDARG;
    auto &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.modules[clsid] = ClassEntry{modulePath, nullptr, name};
    return S_OK;
}

HRESULT ComUnregisterModuleClass(REFCLSID clsid) {
    auto &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // S_FALSE means nothing was registered for that class id.
    return r.modules.erase(clsid) ? S_OK : S_FALSE;
}

void ComRegisterBuiltinClass(REFCLSID clsid, ComCreateFn create, const std::string &name) {
    auto &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A null creation function removes the built-in registration instead.
    if (create)
        r.builtins[clsid] = ClassEntry{"", create, name};
    else
        r.builtins.erase(clsid);
}

std::string ComModulePathOf(REFCLSID clsid) {
    auto &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(clsid);
    // Only module registrations are looked at, so a class that is purely built-in gives "".
    return it == r.modules.end() ? std::string() : it->second.modulePath;
}

bool ComIsClassRegistered(REFCLSID clsid) {
    auto &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.builtins.count(clsid) || r.modules.count(clsid);
}

// realpath resolves symlinks and relative names, and dladdr's own name is used when that fails. An
// address outside every loaded object gives "".
std::string ComModulePathOfAddress(const void *address) {
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname) {
        char resolved[4096];
        if (realpath(info.dli_fname, resolved)) return resolved;
        return info.dli_fname;
    }
    return {};
}

namespace {

// Loads (once) the module at `path`; the handle stays open while in the table.
HRESULT LoadModuleLocked(Registry &r, const std::string &path, LoadedModule **out) {
    // The caller must hold r.mutex. RTLD_NOW makes unresolved symbols fail at load time rather
    // than at first call. A module without DllGetClassObject is closed and not cached, so each
    // later attempt opens it again.
    auto it = r.loaded.find(path);
    if (it == r.loaded.end()) {
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "com: cannot load %s: %s\n", path.c_str(), dlerror());
            return CO_E_DLLNOTFOUND;
        }
        LoadedModule m;
        m.handle = h;
        m.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
        m.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
        if (!m.getClassObject) {
            dlclose(h);
            return CO_E_ERRORINDLL;
        }
        it = r.loaded.emplace(path, m).first;
    }
    *out = &it->second;
    return S_OK;
}

// Class factory over a built-in creation function.
class BuiltinFactory final : public IClassFactory {
public:
    // A fresh factory is made for each CoGetClassObject call. It starts with no references and
    // deletes itself when Release brings the count back to zero.
    explicit BuiltinFactory(ComCreateFn f) : create_(f) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++ref_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG r = --ref_;
        if (!r) delete this;
        return r;
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregated object may only be asked for IUnknown.
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    // Unlike CClassFactory, this does not touch the process-wide lock count.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
private:
    std::atomic<ULONG> ref_{0};
    ComCreateFn create_;
};

}  // namespace

// Built-ins are checked before modules. A module's DllGetClassObject is only looked up under the
// lock and is called after the lock is released.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void *, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto &r = registry();
    DllGetClassObjectFn getClassObject = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto b = r.builtins.find(clsid);
        if (b != r.builtins.end()) {
            // nothrow new turns an allocation failure into E_OUTOFMEMORY. The count goes 1 after
            // AddRef, 2 after a successful query, and 1 after Release, which leaves the caller
            // with the only reference; a failed query lets Release delete the factory.
            auto *f = new (std::nothrow) BuiltinFactory(b->second.builtin);
            if (!f) return E_OUTOFMEMORY;
            f->AddRef();
            HRESULT hr = f->QueryInterface(riid, ppv);
            f->Release();
            return hr;
        }
        auto m = r.modules.find(clsid);
        if (m == r.modules.end()) return REGDB_E_CLASSNOTREG;
        LoadedModule *mod = nullptr;
        HRESULT hr = LoadModuleLocked(r, m->second.modulePath, &mod);
        if (FAILED(hr)) return hr;
        getClassObject = mod->getClassObject;
    }
    // Called without the registry lock: the module may create objects that
    // themselves call into the registry.
    return getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD clsctx, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The aggregation rule is checked before any module is loaded. The factory is released by the
    // ComPtr on return.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

// canUnloadNow runs with the registry mutex held, so it must not call registry functions, which
// would lock the same non-recursive mutex. erase returns the next iterator, so the walk continues
// after a removal.
void CoFreeUnusedLibraries() {
    auto &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.loaded.begin(); it != r.loaded.end();) {
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            dlclose(it->second.handle);
            it = r.loaded.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- CClassFactory ---------------------------------------------------------------
CClassFactory::CClassFactory(ComCreateFn create) : create_(create) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(++ref_); }
// ref_ starts at 0, so whoever creates the factory must AddRef it or QueryInterface it before
// handing it out.
STDMETHODIMP_(ULONG) CClassFactory::Release() {
    long r = --ref_;
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
}
STDMETHODIMP CClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!create_) return E_UNEXPECTED;
    return create_(outer, riid, ppv);
}
// The count is shared by every CClassFactory in the process and is read through LockCount.
STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock)
        ++g_serverLocks;
    else
        --g_serverLocks;
    return S_OK;
}
long CClassFactory::LockCount() { return g_serverLocks.load(); }

// obj is deleted on every failure path. On success the count goes 0→1→2→1, leaving only the
// caller's reference; a failed query drops it 1→0 and deletes the object.
HRESULT ComFinishCreate(CUnknown *obj, HRESULT constructResult, REFIID riid, void **ppv) {
    if (!ppv) {
        delete obj;
        return E_POINTER;
    }
    *ppv = nullptr;
    // A null obj is taken to be a failed nothrow allocation.
    if (!obj) return E_OUTOFMEMORY;
    if (FAILED(constructResult)) {
        delete obj;
        return constructResult;
    }
    // Hold a reference while querying so a failed query frees the object.
    obj->NonDelegatingAddRef();
    HRESULT hr = obj->NonDelegatingQueryInterface(riid, ppv);
    obj->NonDelegatingRelease();
    return hr;
}

// ---- UTF-16 ------------------------------------------------------------------------
namespace {

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// (overlong forms, encoded surrogates and values above U+10FFFF are not
// well-formed: decoding them would let different bytes name the same file).
int WellFormedUtf8(const std::string &s, std::size_t i, std::uint32_t *cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above could only
    // encode values beyond U+10FFFF, so they are refused here. A lone continuation byte
    // (0x80–0xBF) is refused as well.
    const unsigned char c = at(i);
    if (c < 0x80) { *cp = c; return 1; }
    int len;
    std::uint32_t value, min;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; value = c & 0x1F; min = 0x80; }
    else if ((c >> 4) == 0xE) { len = 3; value = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; value = c & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut short by the end of the string is not well-formed.
    if (i + len > s.size()) return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char cc = at(i + k);
        // Every continuation byte must have the form 10xxxxxx.
        if ((cc >> 6) != 2) return 0;
        value = (value << 6) | (cc & 0x3F);
    }
    // The minimum catches overlong forms, such as E0 80 80 decoding to 0, below 0x800. The range
    // check catches encoded surrogates, such as ED A0 80 decoding to U+D800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 0;
    *cp = value;
    return len;
}

}  // namespace

std::u16string Utf8ToWide(const std::string &s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        const int len = WellFormedUtf8(s, i, &cp);
        // Each bad byte is escaped on its own and decoding resumes at the next byte. Bytes below
        // 0x80 are always accepted, so escapes only ever fall in U+DC80–U+DCFF.
        if (len == 0) {
            out.push_back(static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(s[i])));
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(len);
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string WideToUtf8(const std::u16string &s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        // Only a high surrogate directly followed by a low one is combined back into one code
        // point.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp & 0xFF);  // an escaped byte of a non-UTF-8 name
            continue;
        }
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string WideToUtf8(LPCWSTR s) {
    // Code units are read up to the terminating zero, and a null pointer gives an empty string.
    if (!s) return {};
    std::u16string w;
    while (*s) w.push_back(*s++);
    return WideToUtf8(w);
}
