// The raw view of a status record: its fields as stored, every value as it is (the whole
// return-code field, all 32 bits of the line, numbers before any renumbering, replacement
// counts beyond 9), parsed from bytes in memory and encoded into them without a descriptor
// or a file. The same layout as status_save and status_load write and read, for tools that
// show a record as stored and for readers that step over records in a window.
#pragma once

#include <cstdint>

namespace qmt {

struct status_raw_text {
  const std::uint8_t* bytes;  // inside the parsed buffer; every byte, zeros included
  std::uint32_t length;       // without the terminator
};

struct status_raw_message {
  std::int16_t stored_index;   // before any renumbering
  std::uint16_t stored_count;  // the replacement count as stored, beyond 9 too
};

inline constexpr std::uint32_t STATUS_RAW_SLOTS = 4;  // primary, advanced, info, log
inline constexpr std::uint32_t STATUS_RAW_TRACE = 4;  // the part number of the call-trace names

struct status_raw_fields {
  std::uint8_t location;
  std::int32_t capture_time;
  std::int32_t receive_time;
  std::uint16_t return_code_field;  // with its high byte
  status_raw_message messages[STATUS_RAW_SLOTS];
  status_raw_text source;
  std::int32_t line;  // all 32 bits
  std::uint16_t trace_count;
};

// Receives each text of part (a slot 0 to 3, or STATUS_RAW_TRACE) in stored order.
using status_raw_text_sink = void (*)(void* context, std::uint32_t part, std::uint32_t index, status_raw_text text);

// Parses the record in the size bytes at bytes into *fields, handing every text to sink
// (which may be null). False where a field is damaged or reaches past the buffer; the
// bytes of a record log_reader_step loaded always parse.
bool status_raw_parse(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields,
                      status_raw_text_sink sink, void* context);
// As status_raw_parse for a record at the start of the bytes, which may go on past it;
// *used is the record's size.
bool status_raw_parse_prefix(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields,
                             status_raw_text_sink sink, void* context, std::uint32_t* used);

// The texts of a record by part and index, as far as a record keeps them: 9 per message
// slot, 40 call-trace names. Only those below each part's stored count are the record's.
inline constexpr std::uint32_t STATUS_RAW_SLOT_TEXTS = 9;    // MSG_MAX_REPLACEMENTS
inline constexpr std::uint32_t STATUS_RAW_TRACE_TEXTS = 40;  // CALLTREE_MAX_CALLS
struct status_raw_texts {
  status_raw_text slot_texts[STATUS_RAW_SLOTS][STATUS_RAW_SLOT_TEXTS];
  status_raw_text trace[STATUS_RAW_TRACE_TEXTS];
};
// As status_raw_parse_prefix, with the texts kept in *texts instead of handed to a sink.
bool status_raw_parse_texts(const std::uint8_t* bytes, std::uint32_t size, status_raw_fields* fields,
                            status_raw_texts* texts, std::uint32_t* used);

// True where the size bytes are the start of a record cut short by their end: every field
// in them is as status_raw_parse takes it, and the record goes on past them.
bool status_raw_parse_cut(const std::uint8_t* bytes, std::uint32_t size);

// Gives the text index of part (as for the sink) to the encoder.
using status_raw_text_source = status_raw_text (*)(void* context, std::uint32_t part, std::uint32_t index);

// The inverse of status_raw_parse: encodes *fields, with the texts source gives for each
// slot's stored_count and for trace_count, into the size bytes at bytes; *length is the
// record's size. Every value goes as it is, renumbered, odd or not. False, with *length 0,
// where the record does not fit, a text is longer than a string field holds or the trace
// has more names than a trace keeps: what status_raw_parse would refuse is never written.
bool status_raw_encode(const status_raw_fields* fields, status_raw_text_source source, void* context,
                       std::uint8_t* bytes, std::uint32_t size, std::uint32_t* length);

}  // namespace qmt
