/*
 * Judges an open file by its ELF header and program header table, without mapping it.
 * elf_object_problem takes the file size from fstat, then alternates two helpers: within() checks
 * that a range lies inside that size, and read_at() fetches it. Each step relies on the one
 * before, so the header is validated before its table offset and count are used, and the table is
 * read before its segments are checked. The first check that fails supplies the returned text.
 */
#include "elf_check.hpp"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vel::host {
namespace {

// The ELF class, byte order and machine of this program.
constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kMachine = EM_S390;
#else
#error "the ELF machine of this target is not known"
#endif

// pread may deliver fewer bytes than asked, so the loop advances until all have arrived. End of
// file or an error before that gives false, with the buffer possibly part filled.
bool read_at(int fd, void *buffer, size_t size, uint64_t offset) {
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Whether [offset, offset + size) lies within a file of `file_size` bytes.
bool within(uint64_t offset, uint64_t size, uint64_t file_size) {
    // Subtracting avoids the overflow that offset + size could have with values from a damaged
    // header. For offset 10, size 20 and a file of 25 bytes, 10 fits but 20 exceeds the remaining
    // 15, so the result is false.
    return offset <= file_size && size <= file_size - offset;
}

}  // namespace

std::optional<std::string> elf_object_problem(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::string(std::strerror(errno));
    const auto file_size = static_cast<uint64_t>(status.st_size);

    ElfW(Ehdr) header{};
    if (!within(0, sizeof header, file_size) || !read_at(fd, &header, sizeof header, 0))
        return "not an ELF object (too short)";
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF object";
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder ||
        header.e_machine != kMachine)
        return "an ELF object for another machine";
    if (header.e_type != ET_DYN) return "not a shared object";
    // The table is read below as an array of ElfW(Phdr), which is right only if the file uses the
    // same entry size.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0)
        return "no program headers";
    // The product is formed in 64 bits. In a 64-bit object an entry takes 56 bytes, so 9 headers
    // give 504.
    const uint64_t table_size = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (!within(header.e_phoff, table_size, file_size))
        return "truncated (the program headers lie past its end)";
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!read_at(fd, segments.data(), table_size, header.e_phoff))
        return "truncated (the program headers cannot be read)";
    for (const ElfW(Phdr) & segment : segments) {
        // p_filesz is the part stored in the file; p_memsz may rightly be larger, as zero-filled
        // data takes no room there.
        if (!within(segment.p_offset, segment.p_filesz, file_size))
            return "truncated (a segment lies past its end)";
    }
    return std::nullopt;
}

}  // namespace vel::host
