/*
 * Goes from the image handle to its device's file system, opens the file from the root, and reads
 * until a read returns nothing. The outputs are written only on success, and the caller then
 * releases the buffer with FreePool.
 */
#include "qemu/volume_file.h"

#include "uefi/uefi_protocols.h"

EFI_STATUS ReadVolumeFile(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices, const char16_t *Name,
                          UINTN MaxSize, UINT8 **Buffer, UINTN *Size) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = BootServices->HandleProtocol(Loaded->DeviceHandle, &FileSystemGuid, reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, reinterpret_cast<CHAR16 *>(const_cast<char16_t *>(Name)), EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    Root->Close(Root);
    return Status;
  }
  VOID *Memory = nullptr;
  // The full MaxSize is allocated up front, so the file's size is never queried; if this fails,
  // the loop is skipped but both handles are still closed.
  Status = BootServices->AllocatePool(EfiBootServicesData, MaxSize, &Memory);
  UINTN Total = 0;
  while (!EFI_ERROR(Status)) {
    UINTN Chunk = MaxSize - Total;
    // A zero-length read would look like end of file, so a full buffer is an error: with MaxSize
    // 4096, 4095 bytes succeed and 4096 fail.
    if (Chunk == 0) {
      Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    Status = File->Read(File, &Chunk, static_cast<UINT8 *>(Memory) + Total);
    if (EFI_ERROR(Status) || Chunk == 0) {
      break;
    }
    Total += Chunk;
  }
  File->Close(File);
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    if (Memory != nullptr) {
      BootServices->FreePool(Memory);
    }
    return Status;
  }
  *Buffer = static_cast<UINT8 *>(Memory);
  *Size = Total;
  return EFI_SUCCESS;
}
