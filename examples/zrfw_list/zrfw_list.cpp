// Lists an FW image's items and checks every one, with libzrfw alone.
//   zrfw_list IMAGE
#include <zrfw/zrfw.h>

#include <cstdio>

// Takes one verdict on the whole image, then prints a row per item before acting on it, so an
// image that fails verification is still listed. Exits with 2 for wrong usage, 1 for a failed open
// or verification, else 0.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zrfw_list IMAGE\n");
        return 2;
    }
    zrfw::Error error;
    std::unique_ptr<zrfw::Image> image = zrfw::Image::open(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 1;
    }
    const zrfw::Verdict verdict = image->verify();
    const zrfw::Header &header = image->header();
    std::printf("chip %s, version %u, %u file heads\n", header.chipName.c_str(), unsigned(header.version),
                unsigned(header.headCount));
    for (const zrfw::Item &item : image->items()) {
        // The width pads but never cuts: a name over 20 bytes shifts the rest of its row.
        std::printf("%3d %3u %-20s %10llu %s\n", item.row, unsigned(item.type), item.name.c_str(),
                    static_cast<unsigned long long>(item.size), item.dataCrcMatches ? "ok" : "BAD");
    }
    // This reason follows the rows on standard output; a failed open reports to standard error.
    if (!verdict.ok) {
        std::printf("%s\n", verdict.failure.message.c_str());
        return 1;
    }
    std::printf("verified with libzrfw %s\n", zrfw::version());
    return 0;
}
