// Runs a fuzz target's LLVMFuzzerTestOneInput over saved inputs, so the
// seed corpus and every kept finding stay checked in the normal build. A
// broken property aborts (fuzz_check.h), which fails the test.
//   fuzz_replay_<target> CORPUS_DIR [FINDINGS_DIR...]
// The corpus folder must hold inputs; findings folders may be missing.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [FINDINGS_DIR...]\n", argv[0]);
        return 2;
    }
    int replayed = 0;
    for (int a = 1; a < argc; ++a) {
        const QDir dir(QFile::decodeName(argv[a]));
        if (!dir.exists()) {
            if (a == 1) {
                std::fprintf(stderr, "no corpus at %s\n", argv[a]);
                return 1;
            }
            continue;
        }
        for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (entry.fileName() == QLatin1String("README"))
                continue;
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(entry.filePath()));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            std::printf("replay %s (%d bytes)\n", qPrintable(entry.filePath()), int(bytes.size()));
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
            ++replayed;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
