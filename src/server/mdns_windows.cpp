// Announcing through the DNS-SD responder of Windows 10 and later
// (DnsServiceRegister). The call is looked up in dnsapi.dll at run time, so
// the program also starts where it is missing (older Windows, Wine).

#include <windows.h>
// windns.h needs windows.h first.
#include <windns.h>

#include <string>

#include "base/utf16.h"
#include "server/mdns.h"
#include "server/netif.h"

namespace server {
namespace {

// The answer of a registration under way; MinGW's headers lack it.
constexpr DWORD kRequestPending = 9506;

using RegisterFn = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using FreeInstanceFn = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);

template <typename F>
F lookUp(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// What the request points at. The responder may read it for as long as the
// service is registered, which is the life of the process: it is never freed.
struct Registration {
    std::wstring instanceName;  // "<name>._http._tcp.local"
    std::wstring hostName;      // "<computer>.local"
    std::wstring key = L"path";
    std::wstring value = L"/";
    PWSTR keys[1] = {};
    PWSTR values[1] = {};
    DNS_SERVICE_INSTANCE instance = {};
    DNS_SERVICE_REGISTER_REQUEST request = {};
    std::string host;
    OnAnnounced onAnnounced;
    FreeInstanceFn freeInstance = nullptr;
};

VOID WINAPI registered(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
    auto* r = static_cast<Registration*>(context);
    if (instance != nullptr && r->freeInstance != nullptr) r->freeInstance(instance);
    r->onAnnounced(status == ERROR_SUCCESS ? r->host : "");
}

}  // namespace

void Announce(int port, std::string_view title, OnAnnounced onAnnounced) {
    HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto doRegister =
        dnsapi != nullptr ? lookUp<RegisterFn>(dnsapi, "DnsServiceRegister") : nullptr;
    const std::string computer = GetHostName();
    if (doRegister == nullptr || computer.empty()) {
        onAnnounced("");
        return;
    }
    auto* r = new Registration;
    r->host = computer + ".local";
    r->onAnnounced = std::move(onAnnounced);
    r->freeInstance = lookUp<FreeInstanceFn>(dnsapi, "DnsServiceFreeInstance");
    r->instanceName = base::Widen(ServiceName(title, computer) + "._http._tcp.local");
    r->hostName = base::Widen(r->host);
    r->keys[0] = r->key.data();
    r->values[0] = r->value.data();
    r->instance.pszInstanceName = r->instanceName.data();
    r->instance.pszHostName = r->hostName.data();
    r->instance.wPort = static_cast<WORD>(port);
    r->instance.dwPropertyCount = 1;
    r->instance.keys = r->keys;
    r->instance.values = r->values;
    r->request.Version = DNS_QUERY_REQUEST_VERSION1;
    r->request.pServiceInstance = &r->instance;
    r->request.pRegisterCompletionCallback = &registered;
    r->request.pQueryContext = r;
    if (doRegister(&r->request, nullptr) != kRequestPending) {
        OnAnnounced told = std::move(r->onAnnounced);
        delete r;
        told("");
    }
}

}  // namespace server
