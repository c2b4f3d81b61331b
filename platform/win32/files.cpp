/*
 * Opens files as byte sources, resolves host names and names the default database path on Windows.
 * An opened file becomes a ByteSource whose readAt reads at absolute offsets through overlapped
 * positions and whose close closes the handle. The source therefore owns the handle from
 * OpenHostFile until close is called.
 */
#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "platform/generic/resolver.h"
#include "platform/host.h"
#include "platform/host_names.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace {

// Reads repeat until n bytes have arrived, a read fails, or a read returns nothing at end of file.
// The short count then tells the caller how far it got. Each read is capped at 1 GiB so it fits a
// DWORD, and the offset is split in two: 0x100000010 gives OffsetHigh 1 and Offset 0x10.
std::size_t ReadAt(void* context, std::uint64_t pos, unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t where = pos + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(n - done > 0x40000000u ? 0x40000000u : n - done);
    if (!ReadFile(static_cast<HANDLE>(context), out + done, want, &got, &at) || got == 0)
      break;
    done += got;
  }
  return done;
}

void Close(void* context) {
  CloseHandle(static_cast<HANDLE>(context));
}

std::string LastErrorText() {
  wchar_t* message = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"error";
  LocalFree(message);
  // Trailing line ends and full stops are trimmed so the message can sit inside a longer sentence.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  return WideToGbk(text);
}

}  // namespace

bool OpenHostFile(const std::string& path, ByteSource& source, std::string* error) {
  if (path.empty()) {
    if (error != nullptr)
      *error = "empty path";
    return false;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  HANDLE file = CreateFileW(GbkToWide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr)
      *error = LastErrorText();
    return false;
  }
  // Pipes, consoles and character devices are refused; only disk files pass.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    if (error != nullptr)
      *error = "not a regular file";
    CloseHandle(file);
    return false;
  }
  source = {};
  source.readAt = ReadAt;
  source.close = Close;
  source.context = file;
  LARGE_INTEGER size{};
  // A size that cannot be read, or one of zero, leaves source.size as the reset above left it.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0)
    source.size = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

ResolvedName ResolveHostNameWithStatus(const std::string& name) {
  if (!CanBeHostName(name))
    return {NameLookup::kNoSuchName, {}};
  // Winsock is started once per process, on the first lookup, and its result is kept for every
  // later call.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started)
    return {NameLookup::kUnavailable, {}};
  return generic::ResolveFirstIpv4(name);
}

std::string ResolveHostName(const std::string& name) {
  return ResolveHostNameWithStatus(name).address;
}

std::string DefaultDatabasePath() {
  return ".\\QQWry.dat";
}

}  // namespace ostrand
