/*
 * Computes the Community ID of a flow: the two endpoints are put in a fixed order so that both
 * directions hash alike, then the seed, addresses, protocol, a zero byte and ports are packed into
 * one byte string, hashed with SHA-1 through OpenSSL and returned as "1:" and the base64 of the
 * digest.
 */
#include "cli/community_id.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace ostrand::cli {

std::string CommunityId(std::string_view sourceAddress, std::uint16_t sourcePort,
                        std::string_view destinationAddress, std::uint16_t destinationPort,
                        int protocol, std::uint16_t seed) {
  const std::size_t size = sourceAddress.size();
  if ((size != 4 && size != 16) || destinationAddress.size() != size)
    return {};
  // Byte order is address order: a plain comparison of the bytes orders them.
  const int order = sourceAddress.compare(destinationAddress);
  const bool flip = order > 0 || (order == 0 && sourcePort > destinationPort);
  std::string_view first = flip ? destinationAddress : sourceAddress;
  std::string_view second = flip ? sourceAddress : destinationAddress;
  const std::uint16_t firstPort = flip ? destinationPort : sourcePort;
  const std::uint16_t secondPort = flip ? sourcePort : destinationPort;

  std::string input;
  // Big-endian, as the ports go on the wire: 443 becomes the bytes 0x01, 0xBB.
  auto put16 = [&input](std::uint16_t value) {
    input += static_cast<char>(value >> 8);
    input += static_cast<char>(value & 0xFF);
  };
  put16(seed);
  input += first;
  input += second;
  // Only the protocol's low byte is kept; the zero byte after it is padding.
  input += static_cast<char>(protocol & 0xFF);
  input += '\0';
  put16(firstPort);
  put16(secondPort);

  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  unsigned int digestSize = 0;
  // A failed digest, or one that is not 20 bytes, gives the empty text, as unequal address lengths
  // do.
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digestSize, EVP_sha1(), nullptr) !=
          1 ||
      digestSize != digest.size())
    return {};
  // 20 bytes are 28 base64 characters, and a terminator.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> text{};
  // The returned length does not count the terminator, so the result is "1:" and 28 characters.
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "1:" +
         std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

}  // namespace ostrand::cli
