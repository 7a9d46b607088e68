#!/usr/bin/env python3
"""Writes the seed corpora of the table file fuzz targets from the golden
fixture table (engine/core/testdata/fixture/Moebel.*.hex): each file whole
and copies with one value damaged, each bound the file classes enforce.

  files_corpus    table_files_fuzz: kind, flags, unit size, the file
  records_corpus  table_records_fuzz: kind and the record (seeds of this
                  script are prefixed "fixture_"; the others are kept)

Run from the repository root: engine/storage/testdata/make_corpora.py
With NIMBRA_ENCRYPTED_FIXTURE_DIR naming a folder that holds the fixture
written with the password "geheim" (testkit::WriteFixtureTable), copies of
the enciphered files with one ciphertext byte flipped are written too (the
whole files are the only undamaged seeds, "data", "index" and "blob");
without it those seeds are left as they are.
"""
import os
import struct

FIXTURE = os.environ.get("NIMBRA_FIXTURE_DIR", "engine/core/testdata/fixture")
OUT = "engine/storage/testdata"
PAGE = 1024
BLOCK = 512
PAGES = 0x6200  # index header and definition area
RECORDS = 512 + 3 * 768  # data header and three field definitions
RECORD = 64


def from_hex(name):
    data = None
    with open(os.path.join(FIXTURE, name)) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("size "):
                data = bytearray(int(line.split()[1]))
                continue
            offset, hexes = line.split(":")
            chunk = bytes.fromhex(hexes)
            at = int(offset, 16)
            data[at:at + len(chunk)] = chunk
    return bytes(data)


def patch(data, offset, value):
    out = bytearray(data)
    out[offset:offset + len(value)] = value
    return bytes(out)


def i32(v):
    return struct.pack("<i", v)


def u16(v):
    return struct.pack("<H", v)


def write(folder, name, content):
    os.makedirs(os.path.join(OUT, folder), exist_ok=True)
    with open(os.path.join(OUT, folder, name), "wb") as f:
        f.write(content)


def file_seed(name, kind, unit, data, encrypted=False):
    write("files_corpus", name, bytes([kind, 1 if encrypted else 0]) + i32(unit) + data)


def record_seed(name, kind, record):
    write("records_corpus", "fixture_" + name, bytes([kind]) + record)


dat = from_hex("Moebel.dat.hex")
idx = from_hex("Moebel.idx.hex")
blb = from_hex("Moebel.blb.hex")

for name, data in {
    "data": dat,
    "data_version_5": patch(dat, 8, b"\x05"),
    "data_version_9": patch(dat, 8, b"\x09"),
    "data_foreign_signature": patch(dat, 9, bytes([dat[9] ^ 0xFF])),
    "data_field_count_65535": patch(dat, 47, u16(0xFFFF)),
    "data_record_length_8": patch(dat, 45, u16(8)),
    "data_record_length_65528": patch(dat, 45, u16(65528)),
    "data_next_ending_record_max": patch(dat, 29, i32(0x7FFFFFFF)),
    "data_free_head_live_record": patch(dat, 25, i32(1)),
    "data_free_link_past_the_file": patch(dat, RECORDS + 2 * RECORD + 1, i32(99)),
    "data_free_link_to_itself": patch(dat, RECORDS + 2 * RECORD + 1, i32(3)),
    "data_field_offset_past_record": patch(dat, 512 + 172, u16(60)),
    "data_field_length_600": patch(dat, 512 + 166, u16(600)),
    "data_encrypted_foreign_digest": patch(dat, 172, b"\x01"),
    "data_index_page_size_2_30": patch(dat, 59, i32(1 << 30)),
    "data_definitions_cut": dat[:600],
    "data_field_definition_zeroed": patch(dat, 512, bytes(512)),
    "data_header_cut": dat[:100],
}.items():
    file_seed(name, 0, 0, data)

slot1 = 512 + 768
for name, (unit, data) in {
    "index": (PAGE, idx),
    "index_version_5": (PAGE, patch(idx, 8, b"\x05")),
    "index_foreign_signature": (PAGE, patch(idx, 9, bytes([idx[9] ^ 0xFF]))),
    "index_count_31": (PAGE, patch(idx, 33, b"\x1F")),
    "index_key_size_5000": (PAGE, patch(idx, 512 + 61, u16(5000))),
    "index_key_field_count_200": (PAGE, patch(idx, slot1 + 130, b"\xC8")),
    "index_key_field_missing": (PAGE, patch(idx, slot1 + 259, u16(9))),
    "index_page_key_count_65535": (PAGE, patch(idx, PAGES + 1, u16(0xFFFF))),
    "index_page_trailing_count_255": (PAGE, patch(idx, PAGES + 14, b"\xFF")),
    "index_free_page_loop": (PAGE, patch(idx, PAGES + 2 * PAGE + 7, i32(3))),
    "index_free_page_past_the_file": (PAGE, patch(idx, 25, i32(99))),
    "index_root_page_past_the_file": (PAGE, patch(idx, 34, i32(99))),
    "index_text_root_not_a_parameter_page": (PAGE, patch(idx, 162 + 31 * 4, i32(1))),
    "index_page_size_1000": (1000, idx),
    "index_page_size_0": (0, idx),
    "index_page_size_2_30": (1 << 30, idx),
    "index_definitions_cut": (PAGE, idx[:PAGES - 100]),
    "index_header_cut": (PAGE, idx[:100]),
    "index_header_swapped_with_a_page": (PAGE, idx[PAGES:PAGES + 512] + idx[512:PAGES] + idx[:512] + idx[PAGES + 512:]),
    "index_page_cut": (PAGE, idx[:PAGES + PAGE + 100]),
}.items():
    file_seed(name, 1, unit, data)

for name, (unit, data) in {
    "blob": (BLOCK, blb),
    "blob_version_5": (BLOCK, patch(blb, 8, b"\x05")),
    "blob_block_length_65535": (BLOCK, patch(blb, 512 + 8, u16(0xFFFF))),
    "blob_block_length_495": (BLOCK, patch(blb, 512 + 8, u16(495))),
    "blob_free_link_past_the_file": (BLOCK, patch(blb, 512 + 3 * BLOCK + 4, i32(99))),
    "blob_free_link_to_itself": (BLOCK, patch(blb, 512 + 3 * BLOCK + 4, i32(4))),
    "blob_next_ending_block_max": (BLOCK, patch(blb, 29, i32(0x7FFFFFFF))),
    "blob_block_size_32": (32, blb),
    "blob_block_size_0": (0, blb),
    "blob_block_size_131072": (131072, blb),
    "blob_block_size_2_30": (1 << 30, blb),
    "blob_unaligned": (BLOCK, blb + bytes(100)),
    "blob_header_cut": (BLOCK, blb[:300]),
}.items():
    file_seed(name, 2, unit, data)

encrypted = os.environ.get("NIMBRA_ENCRYPTED_FIXTURE_DIR")
if encrypted:
    def read(extension):
        with open(os.path.join(encrypted, "Moebel" + extension), "rb") as f:
            return f.read()

    edat, eidx, eblb = read(".dat"), read(".idx"), read(".blb")
    flip = lambda data, at: patch(data, at, bytes([data[at] ^ 0x01]))
    file_seed("data_encrypted_definitions_flipped", 0, 0, flip(edat, 512 + 170))
    file_seed("index_encrypted_definitions_flipped", 1, PAGE, flip(eidx, 512 + 60), encrypted=True)
    file_seed("index_encrypted_page_flipped", 1, PAGE, flip(eidx, PAGES + 2), encrypted=True)
    file_seed("blob_encrypted_block_flipped", 2, BLOCK, flip(eblb, 512 + 9), encrypted=True)

# The records on their own: kinds 0 data header, 1 field definition, 2 BLOB
# header, 3 block, 4 index header, 5 index definition, 6 page (with the
# index settings: key size, unique | compression << 1, no statistics, page
# size step; the target's key size is that value + 1).
record_seed("data_header", 0, dat[:512])
record_seed("field_definition_name", 1, dat[512:512 + 768])
record_seed("field_definition_memo", 1, dat[512 + 2 * 768:512 + 3 * 768])
record_seed("blob_header", 2, blb[:512])
record_seed("block_first", 3, blb[512:1024])
record_seed("block_last", 3, blb[512 + 2 * BLOCK:512 + 3 * BLOCK])
record_seed("block_length_495", 3, patch(blb[512:1024], 8, u16(495)))
record_seed("index_header", 4, idx[:512])
record_seed("index_definition_primary", 5, idx[512:512 + 768])
record_seed("index_definition_by_count", 5, idx[slot1:slot1 + 768])
record_seed("index_definition_text", 5, idx[512 + 31 * 768:512 + 32 * 768])
page1 = idx[PAGES:PAGES + PAGE]
page2 = idx[PAGES + PAGE:PAGES + 2 * PAGE]
record_seed("page_unique_full", 6, u16(21) + bytes([1 | 3 << 1, 0, 0]) + page1)
record_seed("page_unique_full_trailing_255", 6, u16(21) + bytes([1 | 3 << 1, 0, 0]) + patch(page1, 14, b"\xFF"))
record_seed("page_non_unique_none", 6, u16(8) + bytes([0, 0, 0]) + page2)
record_seed("page_non_unique_none_count_65535", 6, u16(8) + bytes([0, 0, 0]) + patch(page2, 1, u16(0xFFFF)))
