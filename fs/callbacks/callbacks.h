// The drive's callbacks, in the library's table order, and the table fill.
// Each returns 0 or a negated Windows error code (CreateFile may return the
// positive 183 for an existing file opened with CREATE_ALWAYS/OPEN_ALWAYS).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dokan/dokan.h"

namespace tessory {

// create_file.cc
int CreateFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
               DWORD creationDisposition, DWORD flagsAndAttributes,
               PDOKAN_FILE_INFO info);
int OpenDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info);
int CloseFile(LPCWSTR fileName, PDOKAN_FILE_INFO info);
// namespace_changes.cc
int CreateDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info);
int DeleteEntry(LPCWSTR fileName, PDOKAN_FILE_INFO info);  // both slots
int MoveFile(LPCWSTR existingFileName, LPCWSTR newFileName,
             BOOL replaceExisting, PDOKAN_FILE_INFO info);
int SetEndOfFile(LPCWSTR fileName, LONGLONG byteOffset, PDOKAN_FILE_INFO info);
int SetAllocationSize(LPCWSTR fileName, LONGLONG allocSize,
                      PDOKAN_FILE_INFO info);
// cleanup.cc
int Cleanup(LPCWSTR fileName, PDOKAN_FILE_INFO info);
// read_file.cc
int ReadFile(LPCWSTR fileName, LPVOID buffer, DWORD bufferLength,
             LPDWORD readLength, LONGLONG offset, PDOKAN_FILE_INFO info);
// write_file.cc
int WriteFile(LPCWSTR fileName, LPCVOID buffer, DWORD numberOfBytesToWrite,
              LPDWORD numberOfBytesWritten, LONGLONG offset,
              PDOKAN_FILE_INFO info);
// file_information.cc
int GetFileInformation(LPCWSTR fileName, LPBY_HANDLE_FILE_INFORMATION buffer,
                       PDOKAN_FILE_INFO info);
// find_files.cc: the listing (listing.h's FindFiles), each file shown with
// the size reads see.
int FindFilesAsSeen(LPCWSTR pathName, PFillFindData fill,
                    PDOKAN_FILE_INFO info);
// The size reads see of the file `path` listed with `listedSize`: the
// listed size, unless handles of the file have written through the drive
// (the length their edits leave, or the cache copy's size when one replaced
// the content, its upload queued or under way). `info` may be null.
int64_t SizeSeenByReads(const std::u16string& path, int64_t listedSize,
                        PDOKAN_FILE_INFO info);
// flush.cc: uploads what the handle changed, as a close would; the drive
// host calls it at every close(2) and fsync(2), which wait for it.
int FlushFileBuffers(LPCWSTR fileName, PDOKAN_FILE_INFO info);
// volume.cc
int SetFileAttributes(LPCWSTR fileName, DWORD fileAttributes,
                      PDOKAN_FILE_INFO info);
int SetFileTime(LPCWSTR fileName, const FILETIME* creationTime,
                const FILETIME* lastAccessTime, const FILETIME* lastWriteTime,
                PDOKAN_FILE_INFO info);
int LockRange(LPCWSTR fileName, LONGLONG byteOffset, LONGLONG length,
              PDOKAN_FILE_INFO info);  // both slots
int GetDiskFreeSpace(PULONGLONG freeBytesAvailable,
                     PULONGLONG totalNumberOfBytes,
                     PULONGLONG totalNumberOfFreeBytes, PDOKAN_FILE_INFO info);
int GetVolumeInformation(LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                         LPDWORD volumeSerialNumber,
                         LPDWORD maximumComponentLength,
                         LPDWORD fileSystemFlags, LPWSTR fileSystemNameBuffer,
                         DWORD fileSystemNameSize, PDOKAN_FILE_INFO info);
int Unmount(PDOKAN_FILE_INFO info);
int GetFileSecurity(LPCWSTR fileName, ULONG* securityInformation,
                    void* securityDescriptor, ULONG bufferLength,
                    PULONG lengthNeeded, PDOKAN_FILE_INFO info);
int SetFileSecurity(LPCWSTR fileName, ULONG* securityInformation,
                    void* securityDescriptor, ULONG bufferLength,
                    PDOKAN_FILE_INFO info);

// Before a file is deleted while other handles stay open on it: writes
// into its cache copy every byte of the NAS copy that the handles'
// writes have not replaced, so that those handles (which read their own
// cache handle once the name is gone) keep the whole file until they
// close. 0, or -1 when the NAS copy could not be read (the delete must
// not go on: the bytes would be lost).
int KeepNasBytesForOpenHandles(const std::u16string& path);

// Zeroes the table and fills its 25 slots (slot 11 stays null).
void FillCallbackTable(DOKAN_OPERATIONS* operations);

}  // namespace tessory
