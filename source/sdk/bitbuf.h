// Zelvarin's own minimal stand-in for the Source engine API: the writer of a
// message payload and its reader.
//
// The writer fills a caller's buffer; writing past its end sets the overflow
// flag and drops the rest. Numbers are little-endian; a string is its bytes
// and a terminating zero byte.
#pragma once

#include <cstdint>
#include <cstring>

class bf_write {
 public:
  bf_write() = default;
  bf_write(void* data, int bytes) { StartWriting(data, bytes); }

  void StartWriting(void* data, int bytes) {
    m_pData = static_cast<unsigned char*>(data);
    m_nDataBytes = bytes > 0 ? bytes : 0;
    m_nCurByte = 0;
    m_bOverflow = false;
  }

  void WriteByte(int value) { WriteRaw(static_cast<uint8_t>(value)); }
  void WriteChar(int value) { WriteRaw(static_cast<uint8_t>(static_cast<int8_t>(value))); }
  void WriteShort(int value) {
    const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(value));
    WriteRaw(static_cast<uint8_t>(v & 0xFF));
    WriteRaw(static_cast<uint8_t>(v >> 8));
  }
  void WriteLong(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) WriteRaw(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
  }
  void WriteFloat(float value) {
    uint32_t v = 0;
    std::memcpy(&v, &value, sizeof(v));
    WriteLong(static_cast<int32_t>(v));
  }
  void WriteString(const char* text) {
    if (text != nullptr) {
      for (const char* c = text; *c != '\0'; ++c) WriteRaw(static_cast<uint8_t>(*c));
    }
    WriteRaw(0);
  }

  int GetNumBytesWritten() const { return m_nCurByte; }
  bool IsOverflowed() const { return m_bOverflow; }
  const unsigned char* GetData() const { return m_pData; }

 private:
  void WriteRaw(uint8_t byte) {
    if (m_nCurByte >= m_nDataBytes) {
      m_bOverflow = true;
      return;
    }
    m_pData[m_nCurByte++] = byte;
  }

  unsigned char* m_pData = nullptr;
  int m_nDataBytes = 0;
  int m_nCurByte = 0;
  bool m_bOverflow = false;
};

// Reads what a bf_write wrote; reading past the end sets the overflow flag
// and gives zeros.
class bf_read {
 public:
  bf_read(const void* data, int bytes) : m_pData(static_cast<const unsigned char*>(data)), m_nDataBytes(bytes) {}

  int ReadByte() { return ReadRaw(); }
  int ReadChar() { return static_cast<int8_t>(ReadRaw()); }
  int ReadShort() {
    const uint16_t lo = ReadRaw();
    const uint16_t hi = ReadRaw();
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  int32_t ReadLong() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(ReadRaw()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  float ReadFloat() {
    const uint32_t v = static_cast<uint32_t>(ReadLong());
    float f = 0.0f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
  }
  // Reads up to the terminating zero (or the end of the data).
  std::size_t ReadString(char* out, std::size_t outSize) {
    std::size_t n = 0;
    while (true) {
      if (m_nCurByte >= m_nDataBytes) {
        m_bOverflow = true;
        break;
      }
      const unsigned char c = m_pData[m_nCurByte++];
      if (c == 0) break;
      if (n + 1 < outSize) out[n++] = static_cast<char>(c);
    }
    if (outSize > 0) out[n] = '\0';
    return n;
  }

  int GetNumBytesLeft() const { return m_nDataBytes - m_nCurByte; }
  bool IsOverflowed() const { return m_bOverflow; }

 private:
  uint8_t ReadRaw() {
    if (m_nCurByte >= m_nDataBytes) {
      m_bOverflow = true;
      return 0;
    }
    return m_pData[m_nCurByte++];
  }

  const unsigned char* m_pData;
  int m_nDataBytes;
  int m_nCurByte = 0;
  bool m_bOverflow = false;
};
