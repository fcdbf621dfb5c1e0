// Every seed and every past finding of the fuzz targets, replayed through the same bodies the
// fuzzers run, so a fixed fault stays fixed in every test round.
#include "../fuzz/bodies/body_support.h"
#include "../fuzz/bodies/fuzz_bodies.h"

#include "core/utils/json_fields.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

const QString kFuzzDir = testpaths::sourceDir() + "/fuzz";

QStringList inputFiles(const QString &folder) {
    QStringList files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (!name.startsWith(u'.')) files.append(dir.filePath(name));
    return files;
}

void replay(const char *target) {
    const fuzzing::Target *found = nullptr;
    for (const auto &candidate : fuzzing::targets())
        if (std::string(candidate.name) == target) found = &candidate;
    ASSERT_NE(found, nullptr) << target;
    const QStringList seeds = inputFiles(kFuzzDir + "/corpus/" + target);
    EXPECT_FALSE(seeds.isEmpty()) << "no seeds for " << target;
    for (const QString &path : seeds + inputFiles(kFuzzDir + "/regressions/" + target)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        try {
            found->body(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        } catch (const std::exception &error) {
            ADD_FAILURE() << path.toStdString() << ": " << error.what();
        }
    }
}

TEST(FuzzCorpus, Envelope) { replay("envelope"); }
TEST(FuzzCorpus, Records) { replay("records"); }
TEST(FuzzCorpus, QueuePayloads) { replay("queue_payloads"); }
TEST(FuzzCorpus, AuthVersionTime) { replay("auth_version_time"); }
TEST(FuzzCorpus, Csv) { replay("csv"); }
TEST(FuzzCorpus, ServerText) { replay("server_text"); }
TEST(FuzzCorpus, ServerRequest) { replay("server_request"); }

// The guard the bodies put around each reader: the declared error passes, anything else is a finding.
TEST(FuzzCorpus, OnlyTheDeclaredErrorsPass) {
    EXPECT_NO_THROW(fuzzing::expectOnly<JsonFormatError>("reader", [] { throw JsonFormatError("campo"); }));
    EXPECT_THROW(fuzzing::expectOnly<JsonFormatError>("reader", [] { throw std::out_of_range("index"); }),
                 fuzzing::Finding);
    EXPECT_THROW(fuzzing::expectOnly("reader", [] { throw 42; }), fuzzing::Finding);
}

}  // namespace
