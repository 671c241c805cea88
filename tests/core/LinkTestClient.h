// A daemon stand-in for the link tests: one TCP connection that speaks the
// link's wire format through OpenSSL (AES-256-CBC, PKCS#7, zero IV, keyed
// with the 32 lowercase hex characters of the MD5 of the key text), written
// independently of the code under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace linkclient {

inline std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// Encrypts (decrypt false) or decrypts the bytes; false when OpenSSL refuses
// (a cipher text of a wrong length or with a bad padding).
inline bool aes(const std::string& keyText, bool encrypt, const std::string& in, std::string& out) {
  const std::string key = md5Hex(keyText);
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.assign(in.size() + 32, '\0');
  int n1 = 0;
  int n2 = 0;
  const bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv,
                        encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n1,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(n1 + n2) : 0);
  return ok;
}

class Client {
 public:
  explicit Client(std::string keyText) : key_(std::move(keyText)) {}
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connect(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // One message: the cipher text of the text in one write.
  bool send(const std::string& text) {
    std::string cipher;
    if (!aes(key_, true, text, cipher)) return false;
    return ::send(fd_, cipher.data(), cipher.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(cipher.size());
  }

  // The next message, or "<nothing>" when none comes within the limit.
  std::string next(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string message;
      if (cut(message)) return message;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "<nothing>";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "<nothing>";
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return "<closed>";
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // The next count messages.
  std::vector<std::string> next(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(next());
    return out;
  }

 private:
  // Cuts the first message off the pending bytes: the shortest prefix (a
  // multiple of 16 bytes) that decrypts to printable text.
  bool cut(std::string& message) {
    for (size_t end = 16; end <= pending_.size(); end += 16) {
      std::string plain;
      if (!aes(key_, false, pending_.substr(0, end), plain)) continue;
      bool printable = true;
      for (unsigned char c : plain) printable = printable && (c >= 0x20 || c == '\t');
      if (!printable) continue;
      message = plain;
      pending_.erase(0, end);
      return true;
    }
    return false;
  }

  std::string key_;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace linkclient

namespace linkclient {

// A loopback port that was free a moment ago.
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace linkclient
