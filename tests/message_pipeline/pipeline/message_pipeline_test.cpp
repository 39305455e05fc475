/*
 * Runs MessagePipeline with small fake steps and checks what it produces, what it refuses and in
 * which order. Preparing a draft runs the preprocessors, then the outgoing transforms, and yields
 * an envelope with a Base64 body and one descriptor per transform; receiving finds the transforms
 * named by the descriptors and undoes them from last to first. The fakes record their calls and
 * can be told to fail or to return chosen results, so a test can place a fault at one exact step.
 * Failures are compared by the stage and code of a PipelineException, and wrong constructor
 * arguments by the text of an ArgumentError.
 */
#include "message_pipeline/pipeline/message_pipeline.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <functional>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/pipeline/preprocessors.h"
#include "tests/support/async.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {
namespace {

const QString kText = u"text/plain; charset=utf-8"_s;
// The prepare and receive helpers pass this same context both ways, and the tests compare it with
// what a transform was given.
const MessageContext kContext{u"0123456789abcdef0123456789abcdef"_s, u"alice"_s, u"bob"_s,
                              u"fedcba9876543210fedcba9876543210"_s};

// Appends a marker byte on the way out and removes it on the way back,
// logging each call with what it was given.
class FakeSeal : public ContextualMessageTransform {
public:
    explicit FakeSeal(QString id, int version = 1, char marker = '#')
        : m_id(std::move(id)), m_version(version), m_marker(marker) {}

    QString id() const override { return m_id; }
    int version() const override { return m_version; }

    // A contextual transform must be opened through decodeFor. If the pipeline called this
    // overload instead, the throw would turn up as a failed step.
    QCoro::Task<QByteArray> decode(QByteArray) override { throw StateError("context required"); }

    QCoro::Task<TransformOutput> encodeFor(QByteArray bytes, MessageContext context, QString contentType) override {
        // Logging and recording come before the failure switches, so a call that fails still
        // leaves its trace.
        log.append(u"encode "_s + m_id);
        lastContext = context;
        lastContentType = contentType;
        if (failEncode) throw StateError("seal failed");
        // A configured result replaces the marker logic completely. The function may also throw,
        // which is how a test injects an exception of its own choice.
        if (encodeResult) co_return encodeResult(bytes);
        co_return TransformOutput(bytes + m_marker, TextMap{{u"marker"_s, QString(QLatin1Char(m_marker))}});
    }

    QCoro::Task<QByteArray> decodeFor(QByteArray bytes, TextMap metadata, MessageContext context,
                                      QString contentType) override {
        log.append(u"decode "_s + m_id);
        lastMetadata = metadata;
        lastContext = context;
        lastContentType = contentType;
        if (failDecode) throw StateError("open failed");
        if (decodeResult) co_return decodeResult(bytes);
        // This makes a wrong order visible: a transform that receives bytes still ending in
        // another transform's marker fails instead of cutting off the wrong byte.
        if (!bytes.endsWith(m_marker)) throw StateError("wrong marker");
        bytes.chop(1);
        co_return bytes;
    }

    QStringList log;
    MessageContext lastContext;
    QString lastContentType;
    TextMap lastMetadata;
    bool failEncode = false;
    bool failDecode = false;
    // Both functions are empty by default, which selects the marker behaviour. They are called
    // while a message is processed, so anything a test captures by reference must live until then.
    std::function<TransformOutput(const QByteArray&)> encodeResult;
    std::function<QByteArray(const QByteArray&)> decodeResult;

private:
    QString m_id;
    int m_version;
    char m_marker;
};

// A transform that opens without a context: removes a trailing '!'.
class PlainTransform : public MessageTransform {
public:
    QString id() const override { return u"plain"_s; }
    int version() const override { return 1; }
    QCoro::Task<QByteArray> decode(QByteArray bytes) override {
        bytes.chop(1);
        co_return bytes;
    }
};

// Hands the draft to a function supplied by the test and counts the calls. The count rises before
// the function runs, so a rewrite that throws is counted too.
class FakePreprocessor : public MessagePreprocessor {
public:
    FakePreprocessor(QString id, std::function<MessageDraft(const MessageDraft&)> rewrite)
        : m_id(std::move(id)), m_rewrite(std::move(rewrite)) {}
    QString id() const override { return m_id; }
    QCoro::Task<MessageDraft> process(MessageDraft draft) override {
        ++calls;
        co_return m_rewrite(draft);
    }
    int calls = 0;

private:
    QString m_id;
    std::function<MessageDraft(const MessageDraft&)> m_rewrite;
};

// Blocks until the coroutine has finished, so an exception from the pipeline reaches the test as
// an ordinary throw.
MessageEnvelope prepare(const MessagePipeline& pipeline, const MessageDraft& draft) {
    return test::await(pipeline.prepare(draft, kContext));
}

MessageDraft receive(const MessagePipeline& pipeline, const MessageEnvelope& envelope) {
    return test::await(pipeline.receive(envelope, kContext));
}

// Requires that run throws a PipelineException with this stage and code. An exception of an
// unrelated type is not caught here and ends the calling test, so later cases of a table are then
// not run.
void expectPipelineError(const std::function<void()>& run, const QString& stage, const QString& code) {
    try {
        run();
        ADD_FAILURE() << "no PipelineException, expected " << stage.toStdString() << "/" << code.toStdString();
    } catch (const PipelineException& e) {
        EXPECT_EQ(e.stage(), stage);
        EXPECT_EQ(e.code(), code);
    }
}

// Counterpart for constructor arguments, which are reported by message and have no stage or code.
void expectArgumentError(const std::function<void()>& run, const QString& message) {
    try {
        run();
        ADD_FAILURE() << "no ArgumentError, expected " << message.toStdString();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), message);
    }
}

TEST(MessagePipeline, ExceptionTextNamesStageAndCode) {
    EXPECT_STREQ(PipelineException(u"size"_s, u"payload_too_large"_s).what(),
                 "PipelineException(size, payload_too_large)");
}

TEST(MessagePipeline, WithoutTransformsTheBodyIsTheDraft) {
    MessagePipeline pipeline;
    const auto envelope = prepare(pipeline, MessageDraft("hi", kText));
    // Comparing the whole text fixes the member order and shows that an empty transform list is
    // still written. "aGk=" is the Base64 form of "hi".
    EXPECT_EQ(jsonText(envelope.toJson()),
              uR"({"version":1,"content_type":"text/plain; charset=utf-8","body":"aGk=","transforms":[]})"_s);
    const auto draft = receive(pipeline, envelope);
    EXPECT_EQ(draft.bytes(), QByteArray("hi"));
    EXPECT_EQ(draft.contentType(), kText);
}

TEST(MessagePipeline, TransformsApplyInOrderAndUndoInReverse) {
    auto first = std::make_shared<FakeSeal>(u"first"_s, 1, 'a');
    auto second = std::make_shared<FakeSeal>(u"second"_s, 2, 'b');
    auto trim = std::make_shared<TrimWhitespace>();
    // Only outgoing transforms are configured, yet receive works below: the pipeline can also open
    // with the transforms it seals with.
    MessagePipeline pipeline({.outgoingTransforms = {first, second}, .preprocessors = {trim}});

    const auto envelope = prepare(pipeline, MessageDraft(" hi\n", kText));
    // The draft " hi\n" is trimmed to "hi", the first transform makes it "hia" and the second
    // "hiab". The preprocessor therefore ran before both transforms.
    EXPECT_EQ(fromBase64(envelope.body), QByteArray("hiab"));
    EXPECT_EQ(jsonText(envelope.toJson()),
              uR"({"version":1,"content_type":"text/plain; charset=utf-8","body":"aGlhYg==","transforms":[)"
              uR"({"id":"first","version":1,"metadata":{"marker":"a"}},)"
              uR"({"id":"second","version":2,"metadata":{"marker":"b"}}]})"_s);
    EXPECT_EQ(first->lastContext, kContext);
    EXPECT_EQ(first->lastContentType, kText);

    // The receiving side runs no preprocessors and gets each descriptor's own metadata.
    const auto draft = receive(pipeline, MessageEnvelope::fromJson(parseJson(jsonBytes(envelope.toJson()))));
    EXPECT_EQ(draft.bytes(), QByteArray("hi"));
    // The logs alone do not show the order between the two objects; the markers do. Opening in
    // forward order would give "first" the bytes "hiab", which end in 'b', and it would throw.
    EXPECT_EQ(first->log, (QStringList{u"encode first"_s, u"decode first"_s}));
    EXPECT_EQ(second->log, (QStringList{u"encode second"_s, u"decode second"_s}));
    EXPECT_EQ(first->lastMetadata, (TextMap{{u"marker"_s, u"a"_s}}));
    EXPECT_EQ(second->lastContentType, kText);
}

TEST(MessagePipeline, ContextFreeTransformsUseDecode) {
    // PlainTransform is no ContextualMessageTransform, so it is registered only as available and
    // the envelope is built by hand. The pipeline has to call decode with the bytes alone.
    MessagePipeline pipeline({.availableTransforms = {std::make_shared<PlainTransform>()}});
    MessageEnvelope envelope{1, kText, toBase64("ok!"), {{u"plain"_s, 1, {}}}};
    EXPECT_EQ(receive(pipeline, envelope).bytes(), QByteArray("ok"));
}

TEST(MessagePipeline, PayloadSizeLimitOnTheWayOut) {
    auto counter = std::make_shared<FakePreprocessor>(u"count"_s, [](const MessageDraft& d) { return d; });
    MessagePipeline counting({.preprocessors = {counter}});
    // 65536 bytes is the largest payload accepted, and one byte more is refused.
    EXPECT_EQ(fromBase64(prepare(counting, MessageDraft(QByteArray(65536, 'x'), kText)).body).size(), 65536);
    expectPipelineError([&] { prepare(counting, MessageDraft(QByteArray(65537, 'x'), kText)); }, u"size"_s,
                        u"payload_too_large"_s);
    EXPECT_EQ(counter->calls, 1);  // the oversized draft never reached it

    auto grow = std::make_shared<FakePreprocessor>(
        u"grow"_s, [](const MessageDraft& d) { return MessageDraft(QByteArray(70000, 'x'), d.contentType()); });
    // The draft starts with a single byte, so the refusal shows that the size is checked again
    // after preprocessing.
    expectPipelineError([&] { prepare(MessagePipeline({.preprocessors = {grow}}), MessageDraft("x", kText)); },
                        u"size"_s, u"payload_too_large"_s);

    auto seal = std::make_shared<FakeSeal>(u"seal"_s);  // adds one byte
    MessagePipeline sealing({.outgoingTransforms = {seal}});
    // The limit also holds for the sealed bytes: 65535 plus the marker is exactly 65536 and
    // passes, while a draft of 65536 grows to 65537 and is refused.
    EXPECT_NO_THROW(prepare(sealing, MessageDraft(QByteArray(65535, 'x'), kText)));
    expectPipelineError([&] { prepare(sealing, MessageDraft(QByteArray(65536, 'x'), kText)); }, u"size"_s,
                        u"payload_too_large"_s);
}

TEST(MessagePipeline, ContentTypeIsCheckedAfterPreprocessing) {
    struct Case {
        QString contentType;
        bool valid;
    };
    // The accepted length runs from 1 to 128 characters. Each draft starts with a valid type and
    // only the preprocessor changes it, so a check made solely on the input would miss the bad
    // cases.
    const Case cases[] = {{QString(), false}, {u"x"_s, true}, {QString(128, u'a'), true}, {QString(129, u'a'), false}};
    for (const auto& c : cases) {
        auto setType = std::make_shared<FakePreprocessor>(
            u"type"_s, [&](const MessageDraft& d) { return MessageDraft(d.bytes(), c.contentType); });
        MessagePipeline pipeline({.preprocessors = {setType}});
        if (c.valid) {
            EXPECT_EQ(prepare(pipeline, MessageDraft("x", kText)).contentType, c.contentType);
        } else {
            expectPipelineError([&] { prepare(pipeline, MessageDraft("x", kText)); }, u"content-type"_s,
                                u"invalid_content_type"_s);
        }
    }
}

TEST(MessagePipeline, MetadataLimits) {
    struct Case {
        const char* name;
        TextMap metadata;
        bool valid;
    };
    // Builds a map with the distinct keys "0", "1" and so on, so that the number of entries equals
    // count.
    auto entries = [](int count) {
        TextMap map;
        for (int i = 0; i < count; ++i) map.insert(QString::number(i), u"v"_s);
        return map;
    };
    // Each limit is tried at its last accepted value and one above it: 16 entries, keys of 128
    // characters and values of 2048.
    const Case cases[] = {
        {"16 entries", entries(16), true},
        {"17 entries", entries(17), false},
        {"key of 128", {{QString(128, u'k'), u"v"_s}}, true},
        {"key of 129", {{QString(129, u'k'), u"v"_s}}, false},
        {"value of 2048", {{u"k"_s, QString(2048, u'v')}}, true},
        {"value of 2049", {{u"k"_s, QString(2049, u'v')}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seal = std::make_shared<FakeSeal>(u"seal"_s);
        // The payload is returned unchanged, so the metadata is the only thing that can be
        // refused.
        seal->encodeResult = [&](const QByteArray& bytes) { return TransformOutput(bytes, c.metadata); };
        MessagePipeline pipeline({.outgoingTransforms = {seal}});
        if (c.valid) {
            EXPECT_EQ(prepare(pipeline, MessageDraft("x", kText)).transforms.at(0).metadata, c.metadata);
        } else {
            // The stage is the id of the transform that returned the metadata, but the code
            // differs from encoding_failed because the transform itself did not throw.
            expectPipelineError([&] { prepare(pipeline, MessageDraft("x", kText)); }, u"seal"_s, u"invalid_metadata"_s);
        }
    }
}

TEST(MessagePipeline, FailingStepsAreReportedByTheirId) {
    auto broken = std::make_shared<FakePreprocessor>(
        u"broken"_s, [](const MessageDraft&) -> MessageDraft { throw StateError("no"); });
    expectPipelineError([&] { prepare(MessagePipeline({.preprocessors = {broken}}), MessageDraft("x", kText)); },
                        u"broken"_s, u"preprocessing_failed"_s);

    auto seal = std::make_shared<FakeSeal>(u"seal"_s);
    seal->failEncode = true;
    expectPipelineError([&] { prepare(MessagePipeline({.outgoingTransforms = {seal}}), MessageDraft("x", kText)); },
                        u"seal"_s, u"encoding_failed"_s);

    // A failure of the opening call itself, also when the step threw a PipelineException.
    auto opener = std::make_shared<FakeSeal>(u"seal"_s);
    opener->failDecode = true;
    // The body ends in the marker the fake expects, so it would open normally. The failures below
    // come only from the configured switches.
    MessageEnvelope envelope{1, kText, toBase64("x#"), {{u"seal"_s, 1, {}}}};
    expectPipelineError([&] { receive(MessagePipeline({.availableTransforms = {opener}}), envelope); }, u"seal"_s,
                        u"decoding_failed"_s);
    opener->failDecode = false;
    // The inner stage and code must not reach the caller as they are. The pipeline reports the id
    // of the step that failed and its own code.
    opener->decodeResult = [](const QByteArray&) -> QByteArray { throw PipelineException(u"inner"_s, u"x"_s); };
    expectPipelineError([&] { receive(MessagePipeline({.availableTransforms = {opener}}), envelope); }, u"seal"_s,
                        u"decoding_failed"_s);
}

// What reached the caller: "<stage>/<code> <- <cause>" for a step failure
// with its cause kept inside, or the text of anything else.
QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const PipelineException& e) {
        try {
            // Throws the stored cause if the exception carries one, and otherwise returns so that
            // the plain stage and code are reported below. A cause that is not an Error would
            // leave this function as an exception.
            std::rethrow_if_nested(e);
        } catch (const Error& cause) {
            return e.stage() + u'/' + e.code() + u" <- "_s + cause.message();
        }
        return e.stage() + u'/' + e.code();
    } catch (const Error& e) {
        return e.message();
    }
    return u"none"_s;
}

// Declared noreturn because the encodeResult and decodeResult lambdas below promise a value but
// contain only this call.
[[noreturn]] void failStep(bool ownerClosed) {
    if (ownerClosed) throw ClosedError();
    throw StateError("cause");
}

TEST(MessagePipeline, AStepFailureKeepsItsCauseAndAClosedOwnerIsNoStepFailure) {
    enum class Step { Preprocess, Encode, Decode };
    struct Case {
        const char* name;
        Step step;
        bool ownerClosed;
        QString reached;
    };
    // The same three steps are tried with both kinds of failure. An ordinary error is wrapped in
    // the stage and code of its step, while ClosedError arrives with its own message, so callers
    // can tell a shutdown from a broken step.
    const Case cases[] = {
        {"preprocessor", Step::Preprocess, false, u"pre/preprocessing_failed <- cause"_s},
        {"encoding", Step::Encode, false, u"seal/encoding_failed <- cause"_s},
        {"decoding", Step::Decode, false, u"seal/decoding_failed <- cause"_s},
        {"preprocessor, owner closed", Step::Preprocess, true, u"Owner closed"_s},
        {"encoding, owner closed", Step::Encode, true, u"Owner closed"_s},
        {"decoding, owner closed", Step::Decode, true, u"Owner closed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pre = std::make_shared<FakePreprocessor>(u"pre"_s, [&](const MessageDraft& draft) {
            // Passes the draft on unless this case targets the preprocessor; otherwise the
            // encoding cases would never get as far as the transform.
            if (c.step == Step::Preprocess) failStep(c.ownerClosed);
            return draft;
        });
        auto seal = std::make_shared<FakeSeal>(u"seal"_s);
        // These two always fail, which is enough: a preprocessing case stops before encoding, and
        // a decoding case calls only receive.
        seal->encodeResult = [&](const QByteArray&) -> TransformOutput { failStep(c.ownerClosed); };
        seal->decodeResult = [&](const QByteArray&) -> QByteArray { failStep(c.ownerClosed); };
        const MessagePipeline pipeline({.outgoingTransforms = {seal}, .preprocessors = {pre}});
        const MessageEnvelope envelope{1, kText, toBase64("x#"), {{u"seal"_s, 1, {}}}};
        EXPECT_EQ(failureOf([&] {
                      if (c.step == Step::Decode) {
                          receive(pipeline, envelope);
                      } else {
                          prepare(pipeline, MessageDraft("x", kText));
                      }
                  }),
                  c.reached);
    }
}

TEST(MessagePipeline, ReceiveChecksInOrder) {
    auto sealV1 = std::make_shared<FakeSeal>(u"seal"_s, 1);
    // Two versions of one id may be registered side by side, because an implementation is looked
    // up by id and version together.
    auto sealV2 = std::make_shared<FakeSeal>(u"seal"_s, 2);
    auto grow = std::make_shared<FakeSeal>(u"grow"_s, 1);
    grow->decodeResult = [](const QByteArray&) { return QByteArray(65537, 'x'); };
    MessagePipeline pipeline(
        {.availableTransforms = {sealV1, sealV2, grow}, .requiredIncomingTransforms = {u"seal"_s}});

    // This text is not valid Base64. Cases that carry it but expect another error show that their
    // check runs before the body is decoded.
    const QString bad = u"!!!!"_s;
    const TransformDescriptor seal1{u"seal"_s, 1, {}};
    struct Case {
        const char* name;
        MessageEnvelope envelope;
        QString stage;
        QString code;
    };
    // Many rows break more than one rule, and the expected code tells which check comes first. The
    // 17 descriptors also repeat one id and have an undecodable body, yet the envelope is refused
    // as unsupported. The row with a repeated id uses two registered versions, so the repetition
    // itself is the fault. In the last row "grow" is opened first and returns 65537 bytes; the
    // size error shows that the payload is checked before "seal" sees it, since "seal" would
    // otherwise fail on the absent marker.
    const Case cases[] = {
        {"version 2", {2, kText, toBase64("x#"), {seal1}}, u"envelope"_s, u"unsupported_envelope"_s},
        {"17 transforms",
         {1, kText, bad, QList<TransformDescriptor>(17, seal1)},
         u"envelope"_s,
         u"unsupported_envelope"_s},
        {"body of 87385", {1, kText, QString(87385, u'A'), {seal1}}, u"envelope"_s, u"unsupported_envelope"_s},
        {"unregistered id",
         {1, kText, bad, {{u"other"_s, 1, {}}, seal1}},
         u"other"_s,
         u"missing_or_duplicate_transform"_s},
        {"unregistered version", {1, kText, bad, {{u"seal"_s, 3, {}}}}, u"seal"_s, u"missing_or_duplicate_transform"_s},
        {"same id twice", {1, kText, bad, {seal1, {u"seal"_s, 2, {}}}}, u"seal"_s, u"missing_or_duplicate_transform"_s},
        {"required id missing", {1, kText, bad, {}}, u"policy"_s, u"required_incoming_transform_missing"_s},
        {"not base64", {1, kText, bad, {seal1}}, u"envelope"_s, u"invalid_base64"_s},
        // 87,384 characters without padding decode to 65,538 bytes.
        {"decoded body too large", {1, kText, QString(87384, u'A'), {seal1}}, u"size"_s, u"payload_too_large"_s},
        {"opened payload too large",
         {1, kText, toBase64("x"), {seal1, {u"grow"_s, 1, {}}}},
         u"size"_s,
         u"payload_too_large"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectPipelineError([&] { receive(pipeline, c.envelope); }, c.stage, c.code);
    }

    const QByteArray largest(65535, 'y');
    const QString body = toBase64(largest + '#');
    // 65536 bytes fill 21846 groups of three, the last one padded, and give 21846 * 4 = 87384
    // characters. The message therefore sits exactly at both the text limit and the byte limit and
    // must still open.
    ASSERT_EQ(body.size(), 87384);
    EXPECT_EQ(receive(pipeline, {1, kText, body, {seal1}}).bytes(), largest);
}

TEST(MessagePipeline, ConstructorChecks) {
    auto seal = [](QString id, int version = 1) { return std::make_shared<FakeSeal>(std::move(id), version); };
    auto pre = [](QString id) {
        return std::make_shared<FakePreprocessor>(std::move(id), [](const MessageDraft& d) { return d; });
    };
    const QString badId = u"Invalid or duplicate processor ID"_s;
    expectArgumentError([&] { MessagePipeline({.outgoingTransforms = {seal(u"has blank"_s)}}); }, badId);
    expectArgumentError([&] { MessagePipeline({.outgoingTransforms = {seal(u".dot"_s)}}); }, badId);
    expectArgumentError([&] { MessagePipeline({.outgoingTransforms = {seal(QString(129, u'a'))}}); }, badId);
    // Within the outgoing list the id alone must be unique. A different version does not help,
    // unlike among the available transforms.
    expectArgumentError([&] { MessagePipeline({.outgoingTransforms = {seal(u"a"_s), seal(u"a"_s, 2)}}); }, badId);
    expectArgumentError([&] { MessagePipeline({.preprocessors = {pre(QString())}}); }, badId);
    expectArgumentError([&] { MessagePipeline({.preprocessors = {pre(u"p"_s), pre(u"p"_s)}}); }, badId);
    // Six characters covering the permitted punctuation plus 122 letters make 128, the longest id
    // accepted.
    EXPECT_NO_THROW(MessagePipeline({.outgoingTransforms = {seal(u"a0_.:-"_s + QString(122, u'z'))}}));
    // Available transforms are not held to the id pattern.
    EXPECT_NO_THROW(MessagePipeline({.availableTransforms = {seal(u"has blank"_s)}}));

    // The ids t0 to t16 are distinct and well formed, so only their number can be refused. With
    // one removed, 16 are accepted.
    QList<std::shared_ptr<ContextualMessageTransform>> many;
    for (int i = 0; i < 17; ++i) many.append(seal(u"t"_s + QString::number(i)));
    expectArgumentError([&] { MessagePipeline({.outgoingTransforms = many}); }, u"Too many transforms"_s);
    many.removeLast();
    EXPECT_NO_THROW(MessagePipeline({.outgoingTransforms = many}));

    expectArgumentError([&] { MessagePipeline({.availableTransforms = {seal(u"a"_s, 0)}}); },
                        u"Invalid transform version"_s);
    expectArgumentError(
        [&] { MessagePipeline({.availableTransforms = {seal(u"a"_s)}, .outgoingTransforms = {seal(u"a"_s)}}); },
        u"Duplicate transform implementation: a:1"_s);
    // Listing one object in both places is no conflict and yields a single registry entry. The
    // case above fails because two separate objects claim the same id and version.
    auto shared = seal(u"a"_s);
    MessagePipeline same({.availableTransforms = {shared}, .outgoingTransforms = {shared}});
    EXPECT_EQ(same.registry().size(), 1);

    // A missing required transform is found at construction, before there is any message, and is
    // reported as a policy failure and not as an ArgumentError.
    expectPipelineError(
        [&] { MessagePipeline({.outgoingTransforms = {seal(u"a"_s)}, .requiredOutgoingTransforms = {u"b"_s}}); },
        u"policy"_s, u"required_outgoing_transform_missing"_s);
    EXPECT_NO_THROW(MessagePipeline({.outgoingTransforms = {seal(u"a"_s)}, .requiredOutgoingTransforms = {u"a"_s}}));
}

TEST(MessagePipeline, PendingOperationOutlivesThePipelineObject) {
    // The temporary pipeline is destroyed at the end of this statement, before the task is
    // awaited. The operation must therefore hold what it needs itself and not refer back to the
    // pipeline object.
    auto task = MessagePipeline({.preprocessors = {std::make_shared<TrimWhitespace>()}})
                    .prepare(MessageDraft(" x ", kText), kContext);
    EXPECT_EQ(test::await(std::move(task)).body, toBase64("x"));
}

TEST(Preprocessors, TrimAndSignature) {
    struct Case {
        std::shared_ptr<MessagePreprocessor> preprocessor;
        QString input;
        QString expected;
    };
    auto trim = std::make_shared<TrimWhitespace>();
    auto sign = std::make_shared<AppendSignature>(u"-- A"_s);
    // Trimming also removes U+FEFF, which Unicode does not class as white space, and leaves the
    // inner line break alone. The signature is preceded by a line break even when the text is
    // empty.
    const Case cases[] = {
        {trim, u"\t\uFEFF\u3000 two\nlines \n\u3000\uFEFF\t"_s, u"two\nlines"_s},
        {trim, u"\n"_s, QString()},
        {sign, QString(), u"\n-- A"_s},
        {sign, u"text"_s, u"text\n-- A"_s},
    };
    for (const auto& c : cases) {
        const auto out = test::await(c.preprocessor->process(MessageDraft(c.input.toUtf8(), u"text/markdown"_s)));
        EXPECT_EQ(out.text(), c.expected);
        EXPECT_EQ(out.contentType(), u"text/markdown"_s);
    }
    EXPECT_EQ(trim->id(), u"trim-whitespace"_s);
    EXPECT_EQ(sign->id(), u"append-signature"_s);

    // The bytes C0 80 are an overlong form that UTF-8 forbids. Both preprocessors must reject them
    // instead of going on with replacement characters, and the pipeline names the one that failed.
    for (const auto& preprocessor :
         {std::shared_ptr<MessagePreprocessor>(trim), std::shared_ptr<MessagePreprocessor>(sign)}) {
        expectPipelineError(
            [&] { prepare(MessagePipeline({.preprocessors = {preprocessor}}), MessageDraft("\xC0\x80", kText)); },
            preprocessor->id(), u"preprocessing_failed"_s);
    }
}

TEST(MessageEnvelope, JsonReadingIsStrictButTolerant) {
    const auto envelope =
        MessageEnvelope::fromJson(parseJson(QByteArray(R"({"extra":1,"body":"eA==","content_type":"t","version":1})")));
    // Unknown members are ignored, a missing transform list reads as empty, and the order of the
    // input does not matter. Writing uses the fixed order and drops the extra member.
    EXPECT_TRUE(envelope.transforms.isEmpty());
    EXPECT_EQ(jsonText(envelope.toJson()), uR"({"version":1,"content_type":"t","body":"eA==","transforms":[]})"_s);

    const auto descriptor = TransformDescriptor::fromJson(parseJson(QByteArray(R"({"version":3,"id":"d"})")));
    EXPECT_EQ(descriptor, (TransformDescriptor{u"d"_s, 3, {}}));
    // Metadata keeps its order through a round trip.
    const QByteArray ordered = R"({"id":"d","version":1,"metadata":{"z":"1","a":"2"}})";
    EXPECT_EQ(jsonBytes(TransformDescriptor::fromJson(parseJson(ordered)).toJson()), ordered);

    // Each text is well-formed JSON, so the refusal comes from reading the envelope and not from
    // parsing. Versions must be JSON integers: neither "1" nor 1.0 is converted. Faults inside a
    // descriptor or its metadata make the whole envelope fail.
    const char* invalid[] = {
        R"({"content_type":"t","body":""})",
        R"({"version":"1","content_type":"t","body":""})",
        R"({"version":1.0,"content_type":"t","body":""})",
        R"({"version":1,"body":""})",
        R"({"version":1,"content_type":"t"})",
        R"({"version":1,"content_type":"t","body":5})",
        R"({"version":1,"content_type":"t","body":"","transforms":{}})",
        R"({"version":1,"content_type":"t","body":"","transforms":[{"version":1}]})",
        R"({"version":1,"content_type":"t","body":"","transforms":[{"id":"d"}]})",
        R"({"version":1,"content_type":"t","body":"","transforms":[{"id":"d","version":1,"metadata":{"k":1}}]})",
        R"({"version":1,"content_type":"t","body":"","transforms":[{"id":"d","version":1,"metadata":[]}]})",
        R"([])",
    };
    for (const char* text : invalid) {
        EXPECT_THROW(MessageEnvelope::fromJson(parseJson(QByteArray(text))), FormatError) << text;
    }
}

}  // namespace
}  // namespace tarvo
