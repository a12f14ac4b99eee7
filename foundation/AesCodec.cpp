/*
 * Encrypts and decrypts byte vectors with AES-CBC through OpenSSL's EVP interface and converts
 * them to and from Base64 through BIO chains. Both cipher directions run through one routine,
 * which first has the key, IV and key size checked. The combined functions join the two halves:
 * encrypt then encode, or decode then decrypt. Nothing is kept between calls, and contexts and
 * chains are released by their owners on every return path.
 */
#include "foundation/AesCodec.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

namespace {

// EVP receives key and IV as bare pointers without lengths, so these checks keep it from reading
// past their ends. For 256 bits the key needs 32 bytes; a key of 40 is accepted and its last 8 are
// ignored. Null means refused.
const EVP_CIPHER* CipherFor(const std::string& key, const std::string& iv, int bits) {
  if (iv.size() != 16) return nullptr;
  if (bits != 128 && bits != 192 && bits != 256) return nullptr;
  if (key.size() < static_cast<size_t>(bits / 8)) return nullptr;
  return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
// Frees the whole chain, so the memory BIO goes together with the filter pushed on top of it.
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};

using BioChain = std::unique_ptr<BIO, BioFree>;

// A Base64 filter over mem (taken over, also on failure); flag 0 switches line breaks off.
BioChain Base64Over(BIO* mem, int flag) {
  BIO* b64 = BIO_new(BIO_f_base64());
  // Both pointers are tested together because BIO_free accepts null, so whichever one exists is
  // released.
  if (b64 == nullptr || mem == nullptr) {
    BIO_free(b64);
    BIO_free(mem);
    return nullptr;
  }
  BioChain chain(BIO_push(b64, mem));
  if (flag == 0) BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  return chain;
}

// One CBC pass; EVP adds PKCS#7 padding on encryption and checks and strips it on decryption.
bool Crypt(bool encrypt, const std::vector<unsigned char>& in, std::vector<unsigned char>& out,
           const std::string& key, const std::string& iv, int bits) {
  const EVP_CIPHER* cipher = CipherFor(key, iv, bits);
  // Empty input is refused in both directions, although padding alone could fill a block.
  if (cipher == nullptr || in.empty()) return false;
  if (!encrypt && in.size() % 16 != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  auto v = reinterpret_cast<const unsigned char*>(iv.data());  // EVP copies the IV
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1) return false;
  // Padding adds 1 to 16 bytes, so one spare block is enough. Encrypting 20 bytes yields 16 from
  // the update and 16 from the final call, 32 in all.
  std::vector<unsigned char> buf(in.size() + 16);
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), buf.data(), &n, in.data(), static_cast<int>(in.size())) != 1)
    return false;
  if (EVP_CipherFinal_ex(ctx.get(), buf.data() + n, &tail) != 1) return false;
  buf.resize(static_cast<size_t>(n + tail));
  // The result is swapped in only after the last step succeeded, so a failure leaves out as it
  // was, and in and out may be the same vector.
  out.swap(buf);
  return true;
}

}  // namespace

bool AesEncrypt(const std::vector<unsigned char>& plain, std::vector<unsigned char>& cipher,
                const std::string& key, const std::string& iv, int bits) {
  return Crypt(true, plain, cipher, key, iv, bits);
}

bool AesDecrypt(const std::vector<unsigned char>& cipher, std::vector<unsigned char>& plain,
                const std::string& key, const std::string& iv, int bits) {
  return Crypt(false, cipher, plain, key, iv, bits);
}

bool Base64Encode(const std::vector<unsigned char>& bytes, std::string& text, int flag) {
  if (bytes.empty()) return false;
  BIO* mem = BIO_new(BIO_s_mem());
  auto chain = Base64Over(mem, flag);
  if (!chain) return false;
  // The flush is needed because the encoder holds back an incomplete group of three bytes until
  // then; without it the end of the text and its = padding would be missing.
  if (BIO_write(chain.get(), bytes.data(), static_cast<int>(bytes.size())) !=
          static_cast<int>(bytes.size()) ||
      BIO_flush(chain.get()) != 1)
    return false;
  char* data = nullptr;
  // data points into memory owned by the chain, so the text must be copied before chain goes out
  // of scope. This is also why mem is kept as a separate pointer.
  long len = BIO_get_mem_data(mem, &data);
  text.assign(data, static_cast<size_t>(len));
  return true;
}

bool Base64Decode(const std::string& text, std::vector<unsigned char>& bytes, int flag) {
  if (text.empty()) return false;
  // The BIO reads straight from the string's memory without copying it, so text must outlive the
  // chain.
  auto chain = Base64Over(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), flag);
  if (!chain) return false;
  // Four Base64 characters carry at most three bytes, so a buffer as long as the text is large
  // enough.
  std::vector<unsigned char> buf(text.size(), 0);
  int n = BIO_read(chain.get(), buf.data(), static_cast<int>(buf.size()));
  // Text that decodes to nothing gives an empty vector and still returns true; DecryptFromBase64
  // therefore tests for an empty result itself.
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  bytes.swap(buf);
  return true;
}

bool EncryptToBase64(const std::vector<unsigned char>& plain, std::string& text,
                     const std::string& key, const std::string& iv, int bits) {
  std::vector<unsigned char> cipher;
  return AesEncrypt(plain, cipher, key, iv, bits) && Base64Encode(cipher, text, 0);
}

bool DecryptFromBase64(const std::string& text, std::vector<unsigned char>& plain,
                       const std::string& key, const std::string& iv, int bits) {
  std::vector<unsigned char> cipher;
  if (!Base64Decode(text, cipher, 0) || cipher.empty()) return false;
  return AesDecrypt(cipher, plain, key, iv, bits);
}
