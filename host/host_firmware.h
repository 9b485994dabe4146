// The host twin of the firmware: a system table with the boot and runtime services the driver and
// its clients call, pool memory that behaves like firmware memory across the two transitions, and
// failure injection per service. Tests, tools, fuzzers and benchmarks start the driver through it.
//
// Runtime pool is one memory file mapped at two addresses, a "physical" and a "virtual" view;
// ConvertPointer maps the first onto the second, and SetVirtualAddressMap makes the physical view
// inaccessible, so a pointer the driver failed to convert faults instead of passing by luck. Boot-
// services pool, which also holds the boot-services table and the HOB list, becomes inaccessible
// at ExitBootServices.
#ifndef HOST_HOST_FIRMWARE_H_
#define HOST_HOST_FIRMWARE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/crypto_service_protocol.h"
#include "uefi/uefi_tables.h"

namespace host {

enum class Service {
  CreateEvent,
  CloseEvent,
  AllocatePool,
  FreePool,
  InstallMultipleProtocolInterfaces,
  LocateProtocol,
  ConvertPointer,
  GetVariable,
};

const char *ServiceName(Service service);

// One service call as the twin saw it, for tests of call order.
struct ServiceCall {
  Service service;
  const void *pointer;  // the pool buffer, event or interface the call was about
  EFI_STATUS status;
};

enum class Phase { BootServices, AfterExitBootServices, VirtualMode };

class HostFirmware {
 public:
  HostFirmware();
  ~HostFirmware();
  HostFirmware(const HostFirmware &) = delete;
  HostFirmware &operator=(const HostFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return system_table_; }
  EFI_HANDLE DriverImageHandle() { return driver_image_handle_; }
  Phase CurrentPhase() const { return phase_; }

  // Makes the nth call (counted from 1) of a service from now on return status instead of doing
  // its work; nth 0 makes every call fail.
  void FailCall(Service service, unsigned nth, EFI_STATUS status);
  unsigned CallCount(Service service) const;
  const std::vector<ServiceCall> &Calls() const { return calls_; }

  // Copies bytes into boot-services pool and returns their address.
  void *CopyToBootPool(const void *bytes, size_t size);
  // Copies a HOB list into boot-services pool and publishes it under EFI_HOB_LIST_GUID.
  void *InstallHobList(const std::vector<uint8_t> &hobs);
  void InstallConfigurationTable(const EFI_GUID &guid, void *table);
  // A variable for the runtime service GetVariable to serve, in every phase; empty data is a
  // variable of no octets. Setting one again replaces it.
  void SetVariable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);

  // Runs the driver's entry point on the driver's image handle.
  EFI_STATUS StartDriver();
  // LocateProtocol for the crypto service, or null. After SetVirtualAddressMap this is the
  // interface at its converted address.
  CRYPTO_SERVICE_PROTOCOL *CryptoService();

  // The two transitions: signal the events of each, as the firmware would.
  void ExitBootServices();
  void SetVirtualAddressMap();

  // What a pointer refers to: the memory type of the pool allocation that contains it (the
  // physical or the virtual view of runtime pool both count), or -1.
  int MemoryTypeOf(const void *pointer) const;
  // True for an address in the virtual view of runtime pool.
  bool IsVirtualAddress(const void *pointer) const;
  // Pool allocations not yet freed, of one memory type.
  size_t OutstandingPool(EFI_MEMORY_TYPE type) const;

  // Called by the EFIAPI service functions.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  EFI_SYSTEM_TABLE *system_table_ = nullptr;
  EFI_HANDLE driver_image_handle_ = nullptr;
  Phase phase_ = Phase::BootServices;
  std::vector<ServiceCall> calls_;
  friend struct Impl;
};

}  // namespace host

#endif
