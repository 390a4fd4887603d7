// The uplink frame reader over a supervisor's bytes: the input is what arrives on the line
// (its end stands for a time-out), read frame after frame for the address 0x20 until it is
// used up. Each frame taken is printable, within the frame bound, and its own frame built
// again reads back as the same text.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "uplink/guplinkframe.h"

namespace {

constexpr uint8_t address = 0x20;

class bufferSource : public guplinkByteSource {
public:
    bufferSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int waitByte(char& byte) override { return next(byte); }
    int readByte(char& byte, uint32_t) override { return next(byte); }

private:
    int next(char& byte) {
        if (m_pos >= m_size) return 0;
        byte = static_cast<char>(m_data[m_pos++]);
        return 1;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bufferSource source(data, size);
    gstr text;
    int frames = 0;
    for (;;) {
        const guplinkFrameResult result = guplinkReadFrame(source, address, text);
        if (result == guplinkFrameResult::ended) break;
        if (result != guplinkFrameResult::request) continue;
        ++frames;
        FUZZ_CHECK(text.length() <= guplinkFrame::maxTextBytes);
        for (int32_t i = 0; i < text.length(); ++i) FUZZ_CHECK(guplinkFrame::isPrintable(text[i]));
        const gstr again = guplinkFrame::request(address, text);
        bufferSource replay(reinterpret_cast<const uint8_t*>(again.data()), static_cast<size_t>(again.length()));
        gstr read;
        FUZZ_CHECK(guplinkReadFrame(replay, address, read) == guplinkFrameResult::request);
        FUZZ_CHECK(read.view() == text.view());
    }
    FUZZ_CHECK(static_cast<size_t>(frames) * guplinkFrame::framingBytes <= size);
    return 0;
}
