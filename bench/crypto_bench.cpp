// Throughput of the node's RSA operations on a 4096-bit key and of its gzip helpers on 64 MiB of
// mixed text (Google Benchmark).
//
// BM_Sign, BM_Verify, BM_Encrypt and BM_Decrypt call the library once per iteration on one key
// pair, generated once, with a 32-byte message, and report operations per second (items/s) as
// `openssl speed rsa4096` reports signs and verifies per second. BM_Gzip and BM_Gunzip compress and
// decompress the text of mixed_text.hpp and report bytes/s of uncompressed text, with the
// compressed size as the counter `compressed_bytes`. BM_Gunzip decompresses the library's own gzip
// output, or the gzip file named by VELQUORRA_BENCH_GUNZIP_INPUT (which must hold that same text),
// so that bench/crypto.sh can give it the very bytes `gzip -9` wrote.
//
// The BM_Parts* benchmarks take the library calls apart with the same OpenSSL and zlib calls, to
// show where their time goes: the per-call setup of a signing or verifying context against the RSA
// arithmetic on a context made once (which is what `openssl speed` times), and compression or
// decompression through a small reused buffer against the library's one large output buffer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mixed_text.hpp"
#include "silenced_output.hpp"
#include "velquorra/helpers.hpp"
#include "velquorra/rsa_helper.hpp"

namespace {

namespace rsa = velquorra::rsa_helper;
using velquorra::Bytes;

constexpr int kKeyBits = 4096;

const rsa::KeyPair& key_pair() {
  static const rsa::KeyPair keys = [] {
    const velquorra::bench::SilencedOutput silenced;
    return rsa::generate_rsa_keypair(kKeyBits);
  }();
  return keys;
}

// A fixed 32-byte message: the size of the keys and hashes the node signs and encrypts.
const Bytes& message() {
  static const Bytes bytes = [] {
    Bytes m(32);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(0xa5 ^ (i * 37));
    return m;
  }();
  return bytes;
}

void BM_Sign(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  for (auto _ : state) {
    Bytes signature = rsa::create_digest(std::span<const std::uint8_t>(message()), keys.first);
    benchmark::DoNotOptimize(signature.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Verify(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  const Bytes signature = rsa::create_digest(std::span<const std::uint8_t>(message()), keys.first);
  for (auto _ : state) {
    if (!rsa::verify_digest(message(), keys.second, signature)) {
      state.SkipWithError("a valid signature did not verify");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Encrypt(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  for (auto _ : state) {
    Bytes ciphertext = rsa::pub_encrypt(keys.second, message());
    benchmark::DoNotOptimize(ciphertext.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Decrypt(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  const Bytes ciphertext = rsa::pub_encrypt(keys.second, message());
  for (auto _ : state) {
    const Bytes plaintext = rsa::prv_decrypt(keys.first, ciphertext);
    if (plaintext.size() != message().size()) {
      state.SkipWithError("decryption returned the wrong message");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// --- gzip ---------------------------------------------------------------------------------------

const Bytes& text() {
  static const Bytes bytes = velquorra::bench::mixed_text();
  return bytes;
}

const Bytes& compressed_text() {
  static const Bytes bytes = velquorra::helpers::gzip(text());
  return bytes;
}

// The gzip file BM_Gunzip decompresses: VELQUORRA_BENCH_GUNZIP_INPUT's, else the library's own.
const Bytes& gunzip_input() {
  static const Bytes bytes = [] {
    const char* path = std::getenv("VELQUORRA_BENCH_GUNZIP_INPUT");
    if (path == nullptr || *path == '\0') return compressed_text();
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    Bytes contents(error ? 0 : size);
    if (error || contents.empty() ||
        !file.read(reinterpret_cast<char*>(contents.data()), static_cast<std::streamsize>(size))) {
      throw std::runtime_error(std::string("cannot read ") + path);
    }
    return contents;
  }();
  return bytes;
}

void BM_Gzip(benchmark::State& state) {
  const Bytes& input = text();
  Bytes output;
  for (auto _ : state) output = velquorra::helpers::gzip(input);
  if (velquorra::helpers::gunzip(output) != input) state.SkipWithError("gzip output does not decompress to its input");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  state.counters["compressed_bytes"] = static_cast<double>(output.size());
}

void BM_Gunzip(benchmark::State& state) {
  const Bytes& input = gunzip_input();
  Bytes output;
  for (auto _ : state) output = velquorra::helpers::gunzip(input);
  if (output != text()) state.SkipWithError("gunzip did not return the mixed text");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
  state.counters["compressed_bytes"] = static_cast<double>(input.size());
}

// --- Parts of the library calls -----------------------------------------------------------------

struct FreeMdContext {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct FreePkeyContext {
  void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, FreeMdContext>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, FreePkeyContext>;

// What create_digest and verify_digest do before the RSA arithmetic: a new digest context
// started for PKCS#1 v1.5 signing or verifying with SHA-512 on the key, then freed.
void BM_PartsSignSetup(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  for (auto _ : state) {
    MdContext context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* key_context = nullptr;
    if (EVP_DigestSignInit(context.get(), &key_context, EVP_sha512(), nullptr, keys.first.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1) {
      state.SkipWithError("cannot set up signing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PartsVerifySetup(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  for (auto _ : state) {
    MdContext context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* key_context = nullptr;
    if (EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha512(), nullptr, keys.second.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1) {
      state.SkipWithError("cannot set up verifying");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A key context made once for PKCS#1 v1.5 with SHA-512, as `openssl speed` makes its contexts.
PkeyContext reused_context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
  PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || init(context.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha512()) != 1) {
    throw std::runtime_error("cannot set up a reused key context");
  }
  return context;
}

Bytes sha512(const Bytes& data) {
  Bytes hash(64);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), hash.data(), &length, EVP_sha512(), nullptr) != 1 || length != 64) {
    throw std::runtime_error("cannot hash");
  }
  return hash;
}

// The same signature as create_digest's (hash, then RSA) on a context made once.
void BM_PartsSignReusedContext(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  const PkeyContext context = reused_context(keys.first.get(), EVP_PKEY_sign_init);
  Bytes signature(static_cast<std::size_t>(kKeyBits / 8));
  for (auto _ : state) {
    const Bytes hash = sha512(message());
    std::size_t length = signature.size();
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, hash.data(), hash.size()) != 1) {
      state.SkipWithError("cannot sign");
      break;
    }
  }
  if (signature != rsa::create_digest(std::span<const std::uint8_t>(message()), keys.first)) {
    state.SkipWithError("the signature differs from create_digest's");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PartsVerifyReusedContext(benchmark::State& state) {
  const rsa::KeyPair& keys = key_pair();
  const PkeyContext context = reused_context(keys.second.get(), EVP_PKEY_verify_init);
  const Bytes signature = rsa::create_digest(std::span<const std::uint8_t>(message()), keys.first);
  for (auto _ : state) {
    const Bytes hash = sha512(message());
    if (EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) != 1) {
      state.SkipWithError("a valid signature did not verify");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Compression with the library's settings (level 9, memLevel 8, default strategy, gzip wrapper),
// or with memLevel 9, through a reused 256 KiB output buffer instead of one of deflateBound's size.
void BM_PartsDeflateSmallBuffer(benchmark::State& state) {
  const Bytes& input = text();
  const int mem_level = static_cast<int>(state.range(0));
  Bytes buffer(256 << 10);
  std::size_t compressed = 0;
  for (auto _ : state) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, mem_level, Z_DEFAULT_STRATEGY) != Z_OK) {
      state.SkipWithError("cannot start deflate");
      break;
    }
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    compressed = 0;
    int code = Z_OK;
    while (code != Z_STREAM_END) {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      code = deflate(&stream, Z_FINISH);
      compressed += buffer.size() - stream.avail_out;
    }
    deflateEnd(&stream);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
}

// Decompression of the same input as BM_Gunzip, through a reused 256 KiB output buffer: what
// gunzip costs without allocating, zero-filling and first touching its output.
void BM_PartsInflateSmallBuffer(benchmark::State& state) {
  const Bytes& input = gunzip_input();
  Bytes buffer(256 << 10);
  for (auto _ : state) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
      state.SkipWithError("cannot start inflate");
      break;
    }
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    std::size_t produced = 0;
    int code = Z_OK;
    while (code == Z_OK) {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      code = inflate(&stream, Z_NO_FLUSH);
      produced += buffer.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    if (code != Z_STREAM_END || produced != text().size()) {
      state.SkipWithError("inflate did not return the mixed text");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
}

// The library's output buffer alone: a byte vector of the text's size, zero-filled, then freed.
void BM_PartsZeroFilledOutput(benchmark::State& state) {
  for (auto _ : state) {
    Bytes output(text().size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
}

BENCHMARK(BM_Sign);
BENCHMARK(BM_Verify);
BENCHMARK(BM_Encrypt);
BENCHMARK(BM_Decrypt);
BENCHMARK(BM_Gzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gunzip)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_PartsSignSetup);
BENCHMARK(BM_PartsVerifySetup);
BENCHMARK(BM_PartsSignReusedContext);
BENCHMARK(BM_PartsVerifyReusedContext);
BENCHMARK(BM_PartsDeflateSmallBuffer)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartsInflateSmallBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartsZeroFilledOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
