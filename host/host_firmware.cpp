#include "host/host_firmware.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/base/driver_state.h"
#include "uefi/pi_hob.h"

namespace host {

namespace {

constexpr size_t kRuntimePoolSize = 8u << 20;
constexpr size_t kBootPoolSize = 8u << 20;
constexpr size_t kPoolAlignment = 16;

// Ends the process on misuse of the twin or failed setup, whereas a bad argument to a provided
// service comes back to its caller as an EFI_STATUS.
[[noreturn]] void Fatal(const char *what) {
  std::fprintf(stderr, "host firmware: %s\n", what);
  std::abort();
}

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

struct Allocation {
  // The size as requested, not rounded up, so fills and lookups leave the padding out.
  size_t size;
  EFI_MEMORY_TYPE type;
  bool internal;  // the twin's own tables, not counted as the caller's
};

// A bump allocator over one mapping; freed buffers are poisoned, never reused, so a stale pointer
// reads garbage instead of someone else's data.
struct Pool {
  uint8_t *base = nullptr;
  size_t size = 0;
  size_t used = 0;
  std::map<size_t, Allocation> live;

  // Rounds up to 16: a request for 20 bytes advances used by 32. Since used never exceeds size,
  // the subtraction in the room check cannot wrap. Returns null when the pool is full, and freeing
  // does not bring room back.
  void *Allocate(size_t bytes, EFI_MEMORY_TYPE type, bool internal) {
    size_t rounded = (bytes + kPoolAlignment - 1) & ~(kPoolAlignment - 1);
    // An empty request still takes 16 bytes, so that it gets an offset of its own as key in live.
    if (rounded == 0) rounded = kPoolAlignment;
    if (rounded > size - used) return nullptr;
    size_t offset = used;
    used += rounded;
    live[offset] = Allocation{bytes, type, internal};
    return base + offset;
  }
  // Tests the whole mapping, freed and never allocated parts included; FreePool still has to look
  // the offset up in live.
  bool Contains(const void *p) const {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
    return a >= b && a - b < size;
  }
  // Steps back from the first allocation beyond offset to the last one starting at or before it.
  // With 20 bytes live at 0 and the next at 32, offset 19 finds the first and offset 24, in the
  // padding, finds nothing. An allocation of size 0 matches at its first byte.
  const Allocation *Find(size_t offset) const {
    auto it = live.upper_bound(offset);
    if (it == live.begin()) return nullptr;
    --it;
    return offset - it->first < std::max<size_t>(it->second.size, 1) ? &it->second : nullptr;
  }
};

// Its address serves as the EFI_EVENT. A closed event stays in the list with closed set, so its
// address is not reused and a second close is recognised as invalid.
struct Event {
  uint32_t type;
  EFI_TPL tpl;
  EFI_EVENT_NOTIFY notify;
  void *context;
  bool closed;
};

struct Interface {
  EFI_HANDLE handle;
  EFI_GUID guid;
  void *interface;
};

struct Variable {
  uint32_t attributes;
  std::vector<uint8_t> data;
};

struct Failure {
  // Otherwise the absolute count of the call to fail, as compared with counts in Inject.
  unsigned at;  // 0: every call
  EFI_STATUS status;
};

// The service functions get no instance argument, so they find their state here; this is why only
// one HostFirmware may exist at a time.
HostFirmware *g_current = nullptr;

}  // namespace

struct HostFirmware::Impl {
  HostFirmware *owner;
  int memfd = -1;
  uint8_t *runtime_physical = nullptr;
  uint8_t *runtime_virtual = nullptr;
  Pool runtime;  // addressed through the physical view
  Pool boot;
  std::vector<std::unique_ptr<Event>> events;
  std::vector<Interface> interfaces;
  std::map<Service, unsigned> counts;
  std::map<Service, Failure> failures;
  std::vector<std::unique_ptr<int>> handles;
  EFI_BOOT_SERVICES *boot_services = nullptr;
  EFI_RUNTIME_SERVICES *runtime_services = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> config;
  std::map<std::pair<std::u16string, std::string>, Variable> variables;  // by name and the GUID's 16 octets
  bool converting = false;
  CRYPTO_SERVICE_PROTOCOL *located = nullptr;

  static Impl &Current() {
    if (g_current == nullptr) Fatal("no host firmware");
    return *g_current->impl_;
  }

  // Counts the call and answers whether an injected failure replaces it.
  bool Inject(Service service, EFI_STATUS *status) {
    // Calls that end in an injected failure are counted too, so the numbering FailCall relies on
    // covers each attempt.
    unsigned n = ++counts[service];
    auto it = failures.find(service);
    if (it == failures.end() || (it->second.at != 0 && it->second.at != n)) return false;
    *status = it->second.status;
    return true;
  }

  // Logs the call and hands the status back, so a service can log and return in one statement.
  EFI_STATUS Record(Service service, const void *pointer, EFI_STATUS status) {
    owner->calls_.push_back(ServiceCall{service, pointer, status});
    return status;
  }

  // Serves the twin itself: it bypasses injection, counting and the call log, and marks the memory
  // internal so that FreePool refuses it and OutstandingPool leaves it out. Types other than the
  // two runtime ones come from the boot pool.
  void *AllocateInternal(size_t bytes, EFI_MEMORY_TYPE type) {
    Pool &pool = (type == EfiRuntimeServicesData || type == EfiRuntimeServicesCode) ? runtime : boot;
    void *p = pool.Allocate(bytes, type, true);
    if (p == nullptr) Fatal("pool exhausted");
    std::memset(p, 0, bytes);
    return p;
  }

  // Builds a new array on each change and leaves the old one allocated. The extra entry keeps the
  // array from being empty and stays zero behind the last table. It writes through the physical
  // view, so it must not run once SetVirtualAddressMap has closed that view.
  void PublishConfigurationTables() {
    EFI_SYSTEM_TABLE *st = owner->system_table_;
    auto *array = static_cast<EFI_CONFIGURATION_TABLE *>(
        AllocateInternal(sizeof(EFI_CONFIGURATION_TABLE) * (config.size() + 1), EfiRuntimeServicesData));
    std::copy(config.begin(), config.end(), array);
    st->ConfigurationTable = array;
    st->NumberOfTableEntries = config.size();
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID *context,
                                       EFI_EVENT *event) {
    Impl &f = Current();
    EFI_STATUS status;
    if (f.Inject(Service::CreateEvent, &status)) return f.Record(Service::CreateEvent, nullptr, status);
    if (event == nullptr) return f.Record(Service::CreateEvent, nullptr, EFI_INVALID_PARAMETER);
    const bool signal = (type & EVT_NOTIFY_SIGNAL) != 0;
    // Both transition event types carry EVT_NOTIFY_SIGNAL, so this check is what lets the
    // transitions call notify without testing it for null.
    if (signal && (notify == nullptr || tpl < TPL_CALLBACK || tpl > TPL_HIGH_LEVEL)) {
      return f.Record(Service::CreateEvent, nullptr, EFI_INVALID_PARAMETER);
    }
    f.events.push_back(std::make_unique<Event>(Event{type, tpl, notify, context, false}));
    *event = f.events.back().get();
    return f.Record(Service::CreateEvent, *event, EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    Impl &f = Current();
    EFI_STATUS status;
    if (f.Inject(Service::CloseEvent, &status)) return f.Record(Service::CloseEvent, event, status);
    for (auto &e : f.events) {
      if (e.get() == event && !e->closed) {
        // Marked rather than erased, so closing an event from inside a notification does not
        // disturb the loop that is walking the list.
        e->closed = true;
        return f.Record(Service::CloseEvent, event, EFI_SUCCESS);
      }
    }
    return f.Record(Service::CloseEvent, event, EFI_INVALID_PARAMETER);
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
    Impl &f = Current();
    EFI_STATUS status;
    if (f.Inject(Service::AllocatePool, &status)) return f.Record(Service::AllocatePool, nullptr, status);
    if (buffer == nullptr) return f.Record(Service::AllocatePool, nullptr, EFI_INVALID_PARAMETER);
    Pool *pool;
    switch (type) {
      case EfiRuntimeServicesCode:
      case EfiRuntimeServicesData:
        pool = &f.runtime;
        break;
      case EfiLoaderCode:
      case EfiLoaderData:
      case EfiBootServicesCode:
      case EfiBootServicesData:
        pool = &f.boot;
        break;
      // Memory types without a pool here are refused rather than placed in one with the wrong
      // lifetime.
      default:
        return f.Record(Service::AllocatePool, nullptr, EFI_INVALID_PARAMETER);
    }
    void *p = pool->Allocate(size, type, false);
    if (p == nullptr) return f.Record(Service::AllocatePool, nullptr, EFI_OUT_OF_RESOURCES);
    // Pool memory is not cleared by firmware; make callers that rely on zeroes fail visibly.
    std::memset(p, 0xA5, size);
    *buffer = p;
    return f.Record(Service::AllocatePool, p, EFI_SUCCESS);
  }

  // Accepts only the exact start of a live allocation that is not the twin's own. An interior
  // pointer, a second free, null or one of the twin's tables ends in EFI_INVALID_PARAMETER with
  // the memory untouched.
  static EFI_STATUS EFIAPI FreePool(VOID *buffer) {
    Impl &f = Current();
    EFI_STATUS status;
    if (f.Inject(Service::FreePool, &status)) return f.Record(Service::FreePool, buffer, status);
    for (Pool *pool : {&f.runtime, &f.boot}) {
      if (!pool->Contains(buffer)) continue;
      auto it = pool->live.find(static_cast<size_t>(static_cast<uint8_t *>(buffer) - pool->base));
      if (it == pool->live.end() || it->second.internal) break;
      // The fill needs the size held in the entry, so it comes before the erase.
      std::memset(buffer, 0xDD, it->second.size);
      pool->live.erase(it);
      return f.Record(Service::FreePool, buffer, EFI_SUCCESS);
    }
    return f.Record(Service::FreePool, buffer, EFI_INVALID_PARAMETER);
  }

  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, ...) {
    Impl &f = Current();
    EFI_STATUS status;
    std::vector<Interface> added;
    // EFIAPI functions take their arguments by the Microsoft x64 convention, so the ordinary
    // va_list of this platform would read the wrong places.
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, handle);
    for (;;) {
      auto *guid = __builtin_va_arg(args, EFI_GUID *);
      if (guid == nullptr) break;
      void *interface = __builtin_va_arg(args, void *);
      added.push_back(Interface{nullptr, *guid, interface});
    }
    __builtin_ms_va_end(args);
    // The arguments are read before Inject is asked, so that a failed call is also logged with its
    // first interface.
    const void *first = added.empty() ? nullptr : added.front().interface;
    if (f.Inject(Service::InstallMultipleProtocolInterfaces, &status)) {
      return f.Record(Service::InstallMultipleProtocolInterfaces, first, status);
    }
    if (handle == nullptr) return f.Record(Service::InstallMultipleProtocolInterfaces, first, EFI_INVALID_PARAMETER);
    if (*handle == nullptr) {
      // The int's value is unused; its heap address is the new handle, unique because handles
      // keeps it allocated for the life of the twin.
      f.handles.push_back(std::make_unique<int>(0));
      *handle = f.handles.back().get();
    }
    for (auto &a : added) {
      for (auto &i : f.interfaces) {
        if (i.handle == *handle && SameGuid(i.guid, a.guid)) {
          return f.Record(Service::InstallMultipleProtocolInterfaces, first, EFI_INVALID_PARAMETER);
        }
      }
      a.handle = *handle;
    }
    // Added only after each pair has passed the check against the installed interfaces, so a
    // refused call installs none of its pairs.
    f.interfaces.insert(f.interfaces.end(), added.begin(), added.end());
    return f.Record(Service::InstallMultipleProtocolInterfaces, first, EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *guid, VOID *, VOID **interface) {
    Impl &f = Current();
    EFI_STATUS status;
    if (f.Inject(Service::LocateProtocol, &status)) return f.Record(Service::LocateProtocol, nullptr, status);
    if (guid == nullptr || interface == nullptr) {
      return f.Record(Service::LocateProtocol, nullptr, EFI_INVALID_PARAMETER);
    }
    // With one GUID on several handles, the interface installed first is the one returned.
    for (auto &i : f.interfaces) {
      if (SameGuid(i.guid, *guid)) {
        *interface = i.interface;
        return f.Record(Service::LocateProtocol, i.interface, EFI_SUCCESS);
      }
    }
    *interface = nullptr;
    return f.Record(Service::LocateProtocol, nullptr, EFI_NOT_FOUND);
  }

  // Moves a physical-view address to the same offset in the virtual view: physical base + 0x40
  // becomes virtual base + 0x40. It works only while SetVirtualAddressMap runs its notifications.
  // An address already converted, or one in static data, is not in the physical view, so it gives
  // EFI_NOT_FOUND and stays as it was.
  static EFI_STATUS EFIAPI ConvertPointer(UINTN disposition, VOID **address) {
    Impl &f = Current();
    EFI_STATUS status;
    if (f.Inject(Service::ConvertPointer, &status)) return f.Record(Service::ConvertPointer, nullptr, status);
    if (!f.converting) return f.Record(Service::ConvertPointer, nullptr, EFI_UNSUPPORTED);
    if (address == nullptr) return f.Record(Service::ConvertPointer, nullptr, EFI_INVALID_PARAMETER);
    if (*address == nullptr) {
      return f.Record(Service::ConvertPointer, nullptr,
                      (disposition & EFI_OPTIONAL_PTR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    }
    if (!f.runtime.Contains(*address)) return f.Record(Service::ConvertPointer, *address, EFI_NOT_FOUND);
    void *old = *address;
    *address = f.runtime_virtual + (static_cast<uint8_t *>(old) - f.runtime_physical);
    return f.Record(Service::ConvertPointer, old, EFI_SUCCESS);
  }

  // As the runtime service answers: the size needed with EFI_BUFFER_TOO_SMALL, Attributes optional.
  static EFI_STATUS EFIAPI GetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data) {
    Impl &f = Current();
    EFI_STATUS status;
    if (f.Inject(Service::GetVariable, &status)) return f.Record(Service::GetVariable, nullptr, status);
    if (name == nullptr || guid == nullptr || size == nullptr) {
      return f.Record(Service::GetVariable, nullptr, EFI_INVALID_PARAMETER);
    }
    std::u16string key;
    for (const CHAR16 *c = name; *c != 0; c++) key += static_cast<char16_t>(*c);
    const auto found = f.variables.find({key, std::string(reinterpret_cast<const char *>(guid), sizeof(EFI_GUID))});
    if (found == f.variables.end()) return f.Record(Service::GetVariable, nullptr, EFI_NOT_FOUND);
    const Variable &variable = found->second;
    if (*size < variable.data.size()) {
      *size = variable.data.size();
      return f.Record(Service::GetVariable, nullptr, EFI_BUFFER_TOO_SMALL);
    }
    if (data == nullptr && !variable.data.empty()) {
      return f.Record(Service::GetVariable, nullptr, EFI_INVALID_PARAMETER);
    }
    if (!variable.data.empty()) std::memcpy(data, variable.data.data(), variable.data.size());
    *size = variable.data.size();
    if (attributes != nullptr) *attributes = variable.attributes;
    return f.Record(Service::GetVariable, data, EFI_SUCCESS);
  }

  // Everything else a caller might reach for at boot time is absent from this twin.
  static EFI_STATUS EFIAPI Absent() { Fatal("a boot or runtime service the twin does not provide was called"); }
};

const char *ServiceName(Service service) {
  switch (service) {
    case Service::CreateEvent: return "CreateEvent";
    case Service::CloseEvent: return "CloseEvent";
    case Service::AllocatePool: return "AllocatePool";
    case Service::FreePool: return "FreePool";
    case Service::InstallMultipleProtocolInterfaces: return "InstallMultipleProtocolInterfaces";
    case Service::LocateProtocol: return "LocateProtocol";
    case Service::ConvertPointer: return "ConvertPointer";
    case Service::GetVariable: return "GetVariable";
  }
  return "?";
}

HostFirmware::HostFirmware() : impl_(std::make_unique<Impl>()) {
  if (g_current != nullptr) Fatal("only one host firmware at a time");
  g_current = this;
  Impl &f = *impl_;
  f.owner = this;

  f.memfd = memfd_create("runtime-pool", MFD_CLOEXEC);
  if (f.memfd < 0 || ftruncate(f.memfd, kRuntimePoolSize) != 0) Fatal("memfd");
  void *physical = mmap(nullptr, kRuntimePoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, f.memfd, 0);
  void *alias = mmap(nullptr, kRuntimePoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, f.memfd, 0);
  void *boot = mmap(nullptr, kBootPoolSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (physical == MAP_FAILED || alias == MAP_FAILED || boot == MAP_FAILED) Fatal("mmap");
  f.runtime_physical = static_cast<uint8_t *>(physical);
  f.runtime_virtual = static_cast<uint8_t *>(alias);
  f.runtime = Pool{f.runtime_physical, kRuntimePoolSize, 0, {}};
  f.boot = Pool{static_cast<uint8_t *>(boot), kBootPoolSize, 0, {}};

  system_table_ = static_cast<EFI_SYSTEM_TABLE *>(f.AllocateInternal(sizeof(EFI_SYSTEM_TABLE), EfiRuntimeServicesData));
  f.runtime_services =
      static_cast<EFI_RUNTIME_SERVICES *>(f.AllocateInternal(sizeof(EFI_RUNTIME_SERVICES), EfiRuntimeServicesData));
  f.boot_services = static_cast<EFI_BOOT_SERVICES *>(f.AllocateInternal(sizeof(EFI_BOOT_SERVICES), EfiBootServicesData));

  // Every slot not served here traps, so a call to it is a loud failure rather than a wild jump.
  auto absent = reinterpret_cast<void *>(&Impl::Absent);
  for (size_t offset = sizeof(EFI_TABLE_HEADER); offset < sizeof(EFI_BOOT_SERVICES); offset += sizeof(void *)) {
    std::memcpy(reinterpret_cast<uint8_t *>(f.boot_services) + offset, &absent, sizeof(void *));
  }
  for (size_t offset = sizeof(EFI_TABLE_HEADER); offset < sizeof(EFI_RUNTIME_SERVICES); offset += sizeof(void *)) {
    std::memcpy(reinterpret_cast<uint8_t *>(f.runtime_services) + offset, &absent, sizeof(void *));
  }
  f.boot_services->Hdr = EFI_TABLE_HEADER{EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_BOOT_SERVICES), 0, 0};
  f.boot_services->CreateEvent = &Impl::CreateEvent;
  f.boot_services->CloseEvent = &Impl::CloseEvent;
  f.boot_services->AllocatePool = &Impl::AllocatePool;
  f.boot_services->FreePool = &Impl::FreePool;
  f.boot_services->InstallMultipleProtocolInterfaces = &Impl::InstallMultipleProtocolInterfaces;
  f.boot_services->LocateProtocol = &Impl::LocateProtocol;
  f.runtime_services->Hdr =
      EFI_TABLE_HEADER{EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  f.runtime_services->ConvertPointer = &Impl::ConvertPointer;
  f.runtime_services->GetVariable = &Impl::GetVariable;

  system_table_->Hdr = EFI_TABLE_HEADER{EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  system_table_->BootServices = f.boot_services;
  system_table_->RuntimeServices = f.runtime_services;
  f.PublishConfigurationTables();

  f.handles.push_back(std::make_unique<int>(0));
  driver_image_handle_ = f.handles.back().get();
}

HostFirmware::~HostFirmware() {
  Impl &f = *impl_;
  munmap(f.runtime_physical, kRuntimePoolSize);
  munmap(f.runtime_virtual, kRuntimePoolSize);
  munmap(f.boot.base, kBootPoolSize);
  close(f.memfd);
  // Lets a later HostFirmware be constructed in the same process.
  g_current = nullptr;
}

void HostFirmware::FailCall(Service service, unsigned nth, EFI_STATUS status) {
  // Turns the relative nth into an absolute count: after 3 calls, nth 2 stores 5, so call 4 works,
  // call 5 fails and call 6 works again. A new request for a service replaces its earlier one.
  impl_->failures[service] = Failure{nth == 0 ? 0 : CallCount(service) + nth, status};
}

unsigned HostFirmware::CallCount(Service service) const {
  auto it = impl_->counts.find(service);
  return it == impl_->counts.end() ? 0 : it->second;
}

void *HostFirmware::CopyToBootPool(const void *bytes, size_t size) {
  if (phase_ != Phase::BootServices) Fatal("boot-services pool is gone");
  // An internal allocation, so the copy does not show up in OutstandingPool and a test's expected
  // counts stay the same.
  void *p = impl_->AllocateInternal(size, EfiBootServicesData);
  if (size != 0) std::memcpy(p, bytes, size);
  return p;
}

void *HostFirmware::InstallHobList(const std::vector<uint8_t> &hobs) {
  void *list = CopyToBootPool(hobs.data(), hobs.size());
  auto *handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(list);
  if (hobs.size() >= sizeof(*handoff) && handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
    // The address is known only after the copy. The end marker is taken to be the last 8 octets: a
    // 64-octet list at 0x1000 gets 0x1038. A list that is too short or starts with another HOB is
    // installed unchanged.
    handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(list) + hobs.size() - sizeof(EFI_HOB_GENERIC_HEADER);
  }
  const EFI_GUID hob_list_guid = EFI_HOB_LIST_GUID;
  InstallConfigurationTable(hob_list_guid, list);
  return list;
}

// Replaces the entry of a GUID already present, so each GUID appears once. A null table is stored
// as null and does not remove the entry.
void HostFirmware::InstallConfigurationTable(const EFI_GUID &guid, void *table) {
  for (auto &entry : impl_->config) {
    if (SameGuid(entry.VendorGuid, guid)) {
      entry.VendorTable = table;
      impl_->PublishConfigurationTables();
      return;
    }
  }
  impl_->config.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  impl_->PublishConfigurationTables();
}

void HostFirmware::SetVariable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                               std::vector<uint8_t> data) {
  impl_->variables[{name, std::string(reinterpret_cast<const char *>(&guid), sizeof(EFI_GUID))}] =
      Variable{attributes, std::move(data)};
}

EFI_STATUS HostFirmware::StartDriver() {
  if (phase_ != Phase::BootServices) Fatal("the driver starts at boot time");
  return DriverEntry(driver_image_handle_, system_table_);
}

CRYPTO_SERVICE_PROTOCOL *HostFirmware::CryptoService() {
  if (phase_ == Phase::BootServices) {
    void *interface = nullptr;
    // Goes through the service table like a client, so this lookup is counted, logged and open to
    // an injected LocateProtocol failure.
    if (EFI_ERROR(system_table_->BootServices->LocateProtocol(&gCryptoServiceProtocolGuid, nullptr, &interface))) {
      return nullptr;
    }
    return static_cast<CRYPTO_SERVICE_PROTOCOL *>(interface);
  }
  // The interface lives in the driver's static data, which the firmware relocates with the image;
  // in this process the image does not move, so the converted interface is the located one.
  return impl_->located;
}

void HostFirmware::ExitBootServices() {
  if (phase_ != Phase::BootServices) Fatal("ExitBootServices twice");
  Impl &f = *impl_;
  // Looked up now because LocateProtocol is gone afterwards. If the lookup fails, CryptoService
  // returns null in the later phases.
  f.located = CryptoService();
  // The notifications still see boot services and boot pool, which are withdrawn below. They must
  // not create events, since growing the vector would invalidate this loop.
  for (auto &e : f.events) {
    if (!e->closed && e->type == EVT_SIGNAL_EXIT_BOOT_SERVICES) e->notify(e.get(), e->context);
  }
  system_table_->BootServices = nullptr;
  system_table_->ConIn = nullptr;
  system_table_->ConOut = nullptr;
  system_table_->StdErr = nullptr;
  system_table_->ConsoleInHandle = nullptr;
  system_table_->ConsoleOutHandle = nullptr;
  system_table_->StandardErrorHandle = nullptr;
  if (mprotect(f.boot.base, kBootPoolSize, PROT_NONE) != 0) Fatal("mprotect");
  phase_ = Phase::AfterExitBootServices;
}

void HostFirmware::SetVirtualAddressMap() {
  if (phase_ != Phase::AfterExitBootServices) Fatal("SetVirtualAddressMap before ExitBootServices, or twice");
  Impl &f = *impl_;
  f.converting = true;
  for (auto &e : f.events) {
    if (!e->closed && e->type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) e->notify(e.get(), e->context);
  }
  f.converting = false;
  // From here on only the virtual view answers.
  system_table_ = reinterpret_cast<EFI_SYSTEM_TABLE *>(f.runtime_virtual + (reinterpret_cast<uint8_t *>(system_table_) -
                                                                            f.runtime_physical));
  // As the firmware does, the table's runtime services are found at their new address, so a caller
  // in virtual mode reaches GetVariable through it.
  system_table_->RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES *>(
      f.runtime_virtual + (reinterpret_cast<uint8_t *>(f.runtime_services) - f.runtime_physical));
  if (mprotect(f.runtime_physical, kRuntimePoolSize, PROT_NONE) != 0) Fatal("mprotect");
  phase_ = Phase::VirtualMode;
}

// Compares addresses and never reads through the pointer, so it also works on memory the
// transitions have closed off. Freed memory, padding and addresses outside the pools give -1,
// while the twin's own tables report their type.
int HostFirmware::MemoryTypeOf(const void *pointer) const {
  const Impl &f = *impl_;
  auto p = reinterpret_cast<uintptr_t>(pointer);
  auto lookup = [&](const Pool &pool, uintptr_t base) -> int {
    if (p < base || p - base >= pool.size) return -1;
    const Allocation *a = pool.Find(p - base);
    return a == nullptr ? -1 : static_cast<int>(a->type);
  };
  int type = lookup(f.runtime, reinterpret_cast<uintptr_t>(f.runtime_physical));
  if (type < 0) type = lookup(f.runtime, reinterpret_cast<uintptr_t>(f.runtime_virtual));
  if (type < 0) type = lookup(f.boot, reinterpret_cast<uintptr_t>(f.boot.base));
  return type;
}

// A range test over the whole view, so it is true for freed or unallocated parts as well.
bool HostFirmware::IsVirtualAddress(const void *pointer) const {
  auto p = reinterpret_cast<uintptr_t>(pointer), base = reinterpret_cast<uintptr_t>(impl_->runtime_virtual);
  return p >= base && p - base < kRuntimePoolSize;
}

// Counts allocations, not bytes: two live buffers of 100 bytes give 2.
size_t HostFirmware::OutstandingPool(EFI_MEMORY_TYPE type) const {
  size_t n = 0;
  for (const Pool *pool : {&impl_->runtime, &impl_->boot}) {
    for (auto &[offset, a] : pool->live) {
      if (!a.internal && a.type == type) n++;
    }
  }
  return n;
}

}  // namespace host
