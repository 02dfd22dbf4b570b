#include "data/jpeg_rows.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace velvane {

// Plain data only: libjpeg's errors jump back to the setjmp in the calls below, past no destructor.
struct JpegRows::State
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
};

namespace {

void failed(j_common_ptr info)
{
    auto* state = static_cast<JpegRows::State*>(info->client_data);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings (corrupt data the library works around) do not stop decoding, as with Qt's reader.
void quiet(j_common_ptr) {}

bool startDecoding(JpegRows::State& s, const QByteArray& bytes)
{
    if (setjmp(s.jump) != 0)
        return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xFFFF); // ICC profile
    jpeg_read_header(&s.info, TRUE);
    return true;
}

bool beginOutput(JpegRows::State& s)
{
    if (setjmp(s.jump) != 0)
        return false;
    jpeg_start_decompress(&s.info);
    return true;
}

bool readRows(JpegRows::State& s, uint8_t* rows, int count, size_t stride)
{
    if (setjmp(s.jump) != 0)
        return false;
    int done = 0;
    while (done < count) {
        JSAMPROW targets[16];
        const int batch = count - done < 16 ? count - done : 16;
        for (int i = 0; i < batch; ++i)
            targets[i] = rows + size_t(done + i) * stride;
        const JDIMENSION read = jpeg_read_scanlines(&s.info, targets, JDIMENSION(batch));
        if (read == 0)
            return false;
        done += int(read);
    }
    // What follows the last row (markers, the end) is read too: Qt's reader fails on errors there.
    if (s.info.output_scanline == s.info.output_height)
        jpeg_finish_decompress(&s.info);
    return true;
}

} // namespace

JpegRows::JpegRows(const QByteArray& bytes) : _state(std::make_unique<State>())
{
    _state->info.err = jpeg_std_error(&_state->errors);
    _state->errors.error_exit = failed;
    _state->errors.output_message = quiet;
    _state->info.client_data = _state.get();
    if (!startDecoding(*_state, bytes))
        _error = QString::fromLatin1(_state->message);
}

JpegRows::~JpegRows()
{
    if (_state->created)
        jpeg_destroy_decompress(&_state->info);
}

bool JpegRows::start()
{
    if (!_error.isEmpty())
        return false;
    jpeg_decompress_struct& info = _state->info;
    if (info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if ((info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) &&
               info.num_components == 3) {
        info.out_color_space = JCS_RGB;
    } else {
        _error = QStringLiteral("a colour space read whole");
        return false;
    }
    // As Qt's reader: every APP2 marker that is a part of an ICC profile, in file order, after its
    // 14-byte part header.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 2 && marker->data_length > 128 + 4 + 14 &&
            std::strcmp(reinterpret_cast<const char*>(marker->data), "ICC_PROFILE") == 0)
            _icc.append(reinterpret_cast<const char*>(marker->data) + 14,
                        qsizetype(marker->data_length - 14));
    }
    if (!beginOutput(*_state)) {
        _error = QString::fromLatin1(_state->message);
        return false;
    }
    return true;
}

int JpegRows::width() const
{
    return int(_state->info.output_width);
}

int JpegRows::height() const
{
    return int(_state->info.output_height);
}

int JpegRows::components() const
{
    return _state->info.output_components;
}

bool JpegRows::read(uint8_t* rows, int count, size_t stride)
{
    if (!readRows(*_state, rows, count, stride)) {
        _error = QString::fromLatin1(_state->message);
        return false;
    }
    return true;
}

} // namespace velvane
