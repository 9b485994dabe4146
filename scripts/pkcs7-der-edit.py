#!/usr/bin/env python3
"""Small DER and PE editor for scripts/make-pkcs7-fixtures.sh.

OpenSSL cannot attach an RFC 3161 token to an existing signature, reorder SignerInfos or damage one
field, so the fixtures that need that are edited here. Only constructed elements are parsed; every
primitive keeps its bytes, so re-encoding an unchanged DER tree gives back the same bytes (checked on
each read), and an edit changes nothing but the field it names and the lengths around it.
"""
import datetime
import hashlib
import struct
import sys

OID_SIGNED_DATA = '1.2.840.113549.1.7.2'
OID_RFC3161_COUNTER_SIGNATURE = '1.3.6.1.4.1.311.3.3.1'


class Node:
    """One DER element: tag bytes, then children (constructed) or content bytes (primitive)."""

    def __init__(self, tag, content=None, children=None):
        self.tag = tag
        self.content = content
        self.children = children

    @property
    def constructed(self):
        return self.tag[0] & 0x20 != 0

    def encode(self):
        body = b''.join(c.encode() for c in self.children) if self.children is not None else self.content
        return self.tag + encode_length(len(body)) + body


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(raw)]) + raw


def parse_one(data, pos):
    start = pos
    tag_end = pos + 1
    if data[pos] & 0x1F == 0x1F:  # high tag number form
        while data[tag_end] & 0x80:
            tag_end += 1
        tag_end += 1
    tag = data[pos:tag_end]
    pos = tag_end
    first = data[pos]
    pos += 1
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0:
            raise ValueError('indefinite length at offset %d' % start)
        length = int.from_bytes(data[pos:pos + count], 'big')
        pos += count
    end = pos + length
    if end > len(data):
        raise ValueError('element at offset %d runs past the end' % start)
    content = data[pos:end]
    if tag[0] & 0x20:
        children = []
        inner = 0
        while inner < len(content):
            child, inner = parse_one(content, inner)
            children.append(child)
        return Node(tag, children=children), end
    return Node(tag, content=content), end


def parse(data):
    node, end = parse_one(data, 0)
    if node.encode() != data[:end]:
        raise ValueError('input is not plain DER; re-encoding would change it')
    return node, end


def read_der(path):
    with open(path, 'rb') as f:
        data = f.read()
    node, end = parse(data)
    if end != len(data):
        raise ValueError('%s: %d bytes after the element' % (path, len(data) - end))
    return node


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def oid_text(content):
    values = []
    value = 0
    for b in content:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            values.append(value)
            value = 0
    first = min(values[0] // 40, 2)
    return '.'.join(str(v) for v in [first, values[0] - 40 * first] + values[1:])


def oid_encode(text):
    arcs = [int(a) for a in text.split('.')]
    values = [arcs[0] * 40 + arcs[1]] + arcs[2:]
    out = bytearray()
    for v in values:
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.append(0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def signed_data(root):
    """The SignedData SEQUENCE of a ContentInfo, or root itself when it is already bare."""
    kids = root.children
    if kids and kids[0].tag == b'\x06':
        if oid_text(kids[0].content) != OID_SIGNED_DATA:
            raise ValueError('ContentInfo does not hold SignedData')
        return kids[1].children[0]
    return root


def signer_infos(root):
    sd = signed_data(root)
    return sd.children[-1]  # signerInfos is the last field; crls and certificates come before it


def signer_info(root, index=0):
    return signer_infos(root).children[index]


def encrypted_digest(si):
    for child in si.children:
        if child.tag == b'\x04':
            return child
    raise ValueError('SignerInfo without encryptedDigest')


def digest_encryption_algorithm(si):
    kids = si.children
    return kids[kids.index(encrypted_digest(si)) - 1]


def tst_info(token):
    sd = signed_data(token)
    econtent = sd.children[2].children[1].children[0]  # encapContentInfo [0] OCTET STRING
    node, _ = parse(econtent.content)
    return node


def gen_time(token):
    info = tst_info(token)
    text = next(c for c in info.children if c.tag == b'\x18').content.decode()
    # YYYYMMDDHHMMSS[.fff]Z; the fraction is dropped
    moment = datetime.datetime.strptime(text[:14], '%Y%m%d%H%M%S').replace(tzinfo=datetime.timezone.utc)
    return int(moment.timestamp()), text


# Commands -------------------------------------------------------------------------------------------

def cmd_bare(src, dst):
    """Writes the SignedData SEQUENCE inside the ContentInfo."""
    write(dst, signed_data(read_der(src)).encode())


def cmd_encdig(src, dst, index='0'):
    """Writes the encryptedDigest value (the OCTET STRING content) of a SignerInfo."""
    write(dst, encrypted_digest(signer_info(read_der(src), int(index))).content)


def add_token(si, token):
    """Puts the token first among the SignerInfo's unsigned attributes, adding [1] when it has none."""
    attribute = Node(b'\x30', children=[Node(b'\x06', content=oid_encode(OID_RFC3161_COUNTER_SIGNATURE)),
                                        Node(b'\x31', children=[token])])
    kids = si.children
    if kids[-1].tag == b'\xa1':
        kids[-1].children.insert(0, attribute)
    else:
        kids.insert(kids.index(encrypted_digest(si)) + 1, Node(b'\xa1', children=[attribute]))


def cmd_attach_token(src, token_path, dst):
    """Puts the token first among the unsigned attributes of the first SignerInfo."""
    root = read_der(src)
    add_token(signer_info(root), read_der(token_path))
    write(dst, root.encode())


def cmd_flip_signature(src, dst):
    """Flips the lowest bit of the last byte of the first SignerInfo's encryptedDigest."""
    root = read_der(src)
    ed = encrypted_digest(signer_info(root))
    ed.content = ed.content[:-1] + bytes([ed.content[-1] ^ 0x01])
    write(dst, root.encode())


def cmd_set_sigalg(src, oid, dst):
    """Rewrites the digestEncryptionAlgorithm OID of the first SignerInfo, keeping its length."""
    root = read_der(src)
    alg = digest_encryption_algorithm(signer_info(root)).children[0]
    new = oid_encode(oid)
    if len(new) != len(alg.content):
        raise ValueError('new OID has another length')
    alg.content = new
    write(dst, root.encode())


def cmd_sigalg(src, index='0'):
    """Prints the digestEncryptionAlgorithm OID of a SignerInfo."""
    alg = digest_encryption_algorithm(signer_info(read_der(src), int(index)))
    print(oid_text(alg.children[0].content))


def cmd_swap_signers(src, dst):
    """Reverses the order of the SignerInfos."""
    root = read_der(src)
    signer_infos(root).children.reverse()
    write(dst, root.encode())


def cmd_signer_serials(src):
    """Prints the serial number (hex) that names each SignerInfo's certificate, in order."""
    for si in signer_infos(read_der(src)).children:
        print(si.children[1].children[1].content.hex())


def tbs_fields(cert):
    """A certificate's TBSCertificate fields from serialNumber on: the [0] version is absent in v1."""
    kids = cert.children[0].children
    return kids[1:] if kids[0].tag == b'\xa0' else kids


def cmd_cert_serial(src):
    print(tbs_fields(read_der(src))[0].content.hex())


def cmd_gentime(src):
    """Prints the TSTInfo genTime as seconds since 1970, then as written."""
    seconds, text = gen_time(read_der(src))
    print(seconds, text)


def cmd_tstinfo(src):
    """Prints the TSTInfo fields a test cares about, one per line."""
    info = tst_info(read_der(src))
    kids = info.children
    print('policy', oid_text(kids[1].content))
    imprint = kids[2]
    print('imprint', oid_text(imprint.children[0].children[0].content), imprint.children[1].content.hex())
    print('genTime', *gen_time(read_der(src)))
    names = {b'\x30': 'accuracy', b'\x01': 'ordering', b'\x02': 'nonce', b'\xa0': 'tsa', b'\xa1': 'extensions'}
    for child in kids[5:]:
        value = child.content.hex() if child.content is not None else child.encode().hex()
        print(names.get(child.tag, child.tag.hex()), value)


def cmd_token(src, dst, index='0'):
    """Writes the first RFC 3161 token found in a SignerInfo's unsigned attributes."""
    si = signer_info(read_der(src), int(index))
    for attribute in si.children[-1].children if si.children[-1].tag == b'\xa1' else []:
        if oid_text(attribute.children[0].content) == OID_RFC3161_COUNTER_SIGNATURE:
            write(dst, attribute.children[1].children[0].encode())
            return
    raise ValueError('no RFC 3161 token')


def cmd_spc_digest(src):
    """Prints the image digest inside the SpcIndirectDataContent (hex)."""
    sd = signed_data(read_der(src))
    spc = sd.children[2].children[1].children[0]
    digest_info = spc.children[1]
    print(digest_info.children[1].content.hex())


# PE -------------------------------------------------------------------------------------------------

def pe_layout(data):
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        raise ValueError('not a PE image')
    optional = pe + 24
    magic = struct.unpack_from('<H', data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    checksum = optional + 64
    security = directories + 4 * 8  # IMAGE_DIRECTORY_ENTRY_SECURITY
    return checksum, security


def cert_table(data):
    _, security = pe_layout(data)
    return struct.unpack_from('<II', data, security)


def pe_checksum(data, checksum_offset):
    image = bytearray(data)
    image[checksum_offset:checksum_offset + 4] = b'\0' * 4  # the field counts as zero
    image += b'\0' * (len(image) & 1)
    total = 0
    for (word,) in struct.iter_unpack('<H', image):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def cert_entries(data):
    """(offset, dwLength) of each WIN_CERTIFICATE in the table; each starts 8-octet aligned."""
    offset, size = cert_table(data)
    entries = []
    at = offset
    while at < offset + size:
        length = struct.unpack_from('<I', data, at)[0]
        if length < 8 or at + length > offset + size:
            raise ValueError('WIN_CERTIFICATE at %d runs past the table' % at)
        entries.append((at, length))
        at += length + (-length % 8)
    return entries


def cmd_pe_extract(src, dst, index='0'):
    """Writes the bCertificate of a WIN_CERTIFICATE (the first unless INDEX), cut to its DER length."""
    data = open(src, 'rb').read()
    offset, _ = cert_entries(data)[int(index)]
    length, revision, kind = struct.unpack_from('<IHH', data, offset)
    if revision != 0x0200 or kind != 0x0002:
        raise ValueError('not a PKCS#7 WIN_CERTIFICATE')
    blob = data[offset + 8:offset + length]
    _, end = parse(blob)
    if any(blob[end:]):
        raise ValueError('bytes other than zero padding after the signature')
    write(dst, blob[:end])


def win_certificate(p7_path):
    """A PKCS#7 WIN_CERTIFICATE holding the SignedData in the file, zero padded to 8 octets."""
    blob = open(p7_path, 'rb').read()
    padded = 8 + len(blob) + (-len(blob) % 8)
    # dwLength counts the zero padding to 8 bytes, as osslsigncode writes it
    entry = struct.pack('<IHH', padded, 0x0200, 0x0002) + blob
    return entry + b'\0' * (padded - len(entry))


def write_pe(dst, data, table_offset):
    """Writes an image whose certificate table runs from table_offset to the end, after pointing the
    directory entry at it and computing the checksum anew."""
    checksum_offset, security = pe_layout(data)
    struct.pack_into('<II', data, security, table_offset, len(data) - table_offset)
    struct.pack_into('<I', data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    write(dst, bytes(data))


def cmd_pe_replace(src, p7_path, dst):
    """Replaces the certificate table with one WIN_CERTIFICATE holding the given SignedData."""
    data = bytearray(open(src, 'rb').read())
    offset, size = cert_table(data)
    if offset + size != len(data):
        raise ValueError('certificate table is not at the end of the image')
    write_pe(dst, data[:offset] + win_certificate(p7_path), offset)


def cmd_pe_count(src):
    """Prints how many WIN_CERTIFICATE entries the certificate table holds."""
    print(len(cert_entries(open(src, 'rb').read())))


def cmd_pe_append(src, p7_path, dst):
    """Adds a WIN_CERTIFICATE holding the given SignedData after the last one in the table."""
    data = bytearray(open(src, 'rb').read())
    offset, size = cert_table(data)
    if not size or offset + size != len(data):
        raise ValueError('no certificate table at the end of the image')
    # the new entry must start 8-octet aligned, so the table's last entry is padded first
    data += b'\0' * (-len(data) % 8)
    write_pe(dst, data + win_certificate(p7_path), offset)


def sections(data):
    """(name, file offset, size in the file) of each section; long names come from the string table."""
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    count, symbols_at, symbol_count, optional_size = struct.unpack_from('<H4xII H', data, pe + 6)
    table = pe + 24 + optional_size
    strings = symbols_at + 18 * symbol_count
    out = []
    for i in range(count):
        raw_name, virtual_size, _, raw_size, raw_at = struct.unpack_from('<8sIIII', data, table + 40 * i)
        name = raw_name.rstrip(b'\0')
        if name.startswith(b'/') and symbols_at:
            at = strings + int(name[1:])
            name = data[at:data.index(b'\0', at)]
        out.append((name.decode(), raw_at, min(virtual_size, raw_size) if virtual_size else raw_size))
    return out


def find_section(data, name):
    for entry in sections(data):
        if entry[0] == name:
            return entry
    raise ValueError('no section ' + name)


def cmd_pe_section(src, name, dst):
    """Writes a section's contents (its virtual size, when smaller than the file's copy)."""
    data = open(src, 'rb').read()
    _, at, size = find_section(data, name)
    write(dst, data[at:at + size])


def cmd_pe_section_offset(src, name):
    """Prints the file offset of a section's first octet."""
    print(find_section(open(src, 'rb').read(), name)[1])


def cmd_vendor_cert(section_path, dst):
    """Writes the authorized certificate of a .vendor_cert section: four UINT32 (authorized size,
    deauthorized size, authorized offset, deauthorized offset), the DER at the authorized offset."""
    data = open(section_path, 'rb').read()
    size, _, offset, _ = struct.unpack_from('<IIII', data, 0)
    blob = data[offset:offset + size]
    _, end = parse(blob)
    if end != size:
        raise ValueError('authorized data is not one DER element')
    write(dst, blob)


def guid_bytes(text):
    import uuid
    return uuid.UUID(text).bytes_le


def signature_lists(data):
    """(offset, SignatureType, SignatureListSize, SignatureHeaderSize, SignatureSize) of each
    EFI_SIGNATURE_LIST in data, taken one after the other; the caller checks the sizes it relies on."""
    at = 0
    while at < len(data):
        list_size, header_size, entry_size = struct.unpack_from('<III', data, at + 16)
        yield at, data[at:at + 16], list_size, header_size, entry_size
        at += list_size


def cmd_store_x509(fd_path, name, guid, out_prefix):
    """Writes every X.509 entry in the signature lists of variable NAME/GUID in a firmware variable
    store image as OUT_PREFIX-N.der. Variables follow the authenticated layout: StartId 0x55AA,
    State, Attributes, MonotonicCount, TimeStamp, PubKeyIndex, NameSize, DataSize, VendorGuid."""
    data = open(fd_path, 'rb').read()
    store = data.find(guid_bytes('aaf32c78-947b-439a-a180-2e144ec37792'))
    if store < 0:
        raise ValueError('no authenticated variable store')
    store_size = struct.unpack_from('<I', data, store + 16)[0]
    at, end = store + 28, store + store_size
    wanted = name.encode('utf-16-le') + b'\0\0'
    x509 = guid_bytes('a5c059a1-94e4-4aa7-87b5-ab155c2bf072')
    found = None
    while at + 60 <= end and struct.unpack_from('<H', data, at)[0] == 0x55AA:
        state = data[at + 2]
        name_size, data_size = struct.unpack_from('<II', data, at + 36)
        vendor = data[at + 44:at + 60]
        var_name = data[at + 60:at + 60 + name_size]
        body = at + 60 + name_size
        if state == 0x3F and var_name == wanted and vendor == guid_bytes(guid):
            found = data[body:body + data_size]
        at = body + data_size
        at += -at % 4
    if found is None:
        raise ValueError('no variable %s in the store' % name)
    count = 0
    for at, kind, list_size, header_size, entry_size in signature_lists(found):
        entry = at + 28 + header_size
        while entry < at + list_size:
            if kind == x509:
                write('%s-%d.der' % (out_prefix, count), found[entry + 16:entry + entry_size])
                count += 1
            entry += entry_size
    print(count)


def cmd_pe_patch(src, offset, dst):
    """Flips the lowest bit of the byte at OFFSET (decimal or 0x hex): a tampered image."""
    data = bytearray(open(src, 'rb').read())
    at = int(offset, 0)
    data[at] ^= 0x01
    write(dst, bytes(data))


def cmd_pe_digest(src, algorithm):
    """Prints the Authenticode digest (hex): the image without its checksum, its certificate
    table's directory entry and the table itself."""
    data = open(src, 'rb').read()
    checksum_offset, security = pe_layout(data)
    offset, size = cert_table(data)
    end = offset if size else len(data)
    h = hashlib.new(algorithm)
    h.update(data[:checksum_offset])
    h.update(data[checksum_offset + 4:security])
    h.update(data[security + 8:end])
    h.update(data[end + size:])
    print(h.hexdigest())


# Forged inputs (scripts/make-forged-fixtures.sh) ----------------------------------------------------

OID_SHA256 = '2.16.840.1.101.3.4.2.1'
OID_RSA_ENCRYPTION = '1.2.840.113549.1.1.1'
OID_CONTENT_TYPE = '1.2.840.113549.1.9.3'
OID_MESSAGE_DIGEST = '1.2.840.113549.1.9.4'
# The hash each sha*WithRSAEncryption signature algorithm names.
HASH_OF_SIGNATURE = {
    '1.2.840.113549.1.1.5': '1.3.14.3.2.26',
    '1.2.840.113549.1.1.11': OID_SHA256,
    '1.2.840.113549.1.1.12': '2.16.840.1.101.3.4.2.2',
    '1.2.840.113549.1.1.13': '2.16.840.1.101.3.4.2.3',
}


def oid_node(text):
    return Node(b'\x06', content=oid_encode(text))


def algorithm(text):
    return Node(b'\x30', children=[oid_node(text), Node(b'\x05', content=b'')])


def content_info(sd):
    return Node(b'\x30', children=[oid_node(OID_SIGNED_DATA), Node(b'\xa0', children=[sd])])


def encap(root):
    return signed_data(root).children[2]


def attributes(si):
    for child in si.children:
        if child.tag == b'\xa0':
            return child
    raise ValueError('SignerInfo without authenticated attributes')


def cmd_set_content_type(src, oid, dst):
    """Rewrites the eContentType OID; the content and everything signed stay as they are."""
    root = read_der(src)
    encap(root).children[0].content = oid_encode(oid)
    write(dst, root.encode())


def cmd_move_content(src, content_path, oid, dst):
    """Puts the bytes of a file into eContent as [0] { SEQUENCE { bytes } } under another content type.
    The SEQUENCE's content is the file itself, not DER, so the result is not read back here."""
    root = read_der(src)
    data = open(content_path, 'rb').read()
    signed_data(root).children[2] = Node(b'\x30', children=[
        oid_node(oid), Node(b'\xa0', children=[Node(b'\x30', content=data)])])
    write(dst, root.encode())


def cmd_cert_reuse(cert_path, issuer_path, dst, *more_certs):
    """A SignedData whose eContent (type 1.2.3.4) is [0] { SEQUENCE { TBSCertificate } }, signed by the
    issuer as named by its own issuer and serial number, with the certificate's signatureValue as the
    encryptedDigest and no signed attributes. Certificates: the issuer, then the others given."""
    cert = read_der(cert_path)
    tbs, signature_algorithm, signature_value = cert.children
    hash_oid = HASH_OF_SIGNATURE[oid_text(signature_algorithm.children[0].content)]
    if signature_value.content[0] != 0:
        raise ValueError('signatureValue has unused bits')
    serial, _, issuer_name = tbs_fields(read_der(issuer_path))[:3]
    signer = Node(b'\x30', children=[
        Node(b'\x02', content=b'\x01'),
        Node(b'\x30', children=[issuer_name, serial]),
        algorithm(hash_oid),
        algorithm(OID_RSA_ENCRYPTION),
        Node(b'\x04', content=signature_value.content[1:]),
    ])
    certs = [read_der(issuer_path)] + [read_der(path) for path in more_certs]
    sd = Node(b'\x30', children=[
        Node(b'\x02', content=b'\x01'),
        Node(b'\x31', children=[algorithm(hash_oid)]),
        Node(b'\x30', children=[oid_node('1.2.3.4'), Node(b'\xa0', children=[Node(b'\x30', children=[tbs])])]),
        Node(b'\xa0', children=certs),
        Node(b'\x31', children=[signer]),
    ])
    write(dst, content_info(sd).encode())


def copy_node(node):
    return parse(node.encode())[0]


def cmd_nest_token(src, gen_time, dst):
    """Gives the first token a token of its own: a copy with genTime replaced and its encryptedDigest
    zeroed, first among the token's unsigned attributes (which its signature does not cover)."""
    root = read_der(src)
    si = signer_info(root)
    token = next(a.children[1].children[0] for a in si.children[-1].children
                 if oid_text(a.children[0].content) == OID_RFC3161_COUNTER_SIGNATURE)
    copy = copy_node(token)
    info = tst_info(copy)
    next(c for c in info.children if c.tag == b'\x18').content = gen_time.encode()
    signed_data(copy).children[2].children[1].children[0].content = info.encode()
    ed = encrypted_digest(signer_info(copy))
    ed.content = b'\0' * len(ed.content)
    add_token(signer_info(token), copy)
    write(dst, root.encode())


def cmd_tstinfo_for(token_path, signature_path, dst):
    """Writes the token's TSTInfo with its SHA-256 imprint replaced by that of the given signature
    value, for a token signed anew over another signature."""
    info = tst_info(read_der(token_path))
    imprint = info.children[2]
    if oid_text(imprint.children[0].children[0].content) != OID_SHA256:
        raise ValueError('imprint is not SHA-256')
    imprint.children[1].content = hashlib.sha256(open(signature_path, 'rb').read()).digest()
    write(dst, info.encode())


def cmd_edit_attributes(src, mode, dst, value=''):
    """Changes the authenticated attributes of the first SignerInfo (the signature no longer fits;
    see signed-attributes and set-signature). Modes: add-digest HEX (a second messageDigest, last),
    digest-values HEX (the messageDigest SET gets HEX as its first value), add-content-type OID (a
    second contentType, last)."""
    root = read_der(src)
    attrs = attributes(signer_info(root))
    if mode == 'add-digest':
        attrs.children.append(Node(b'\x30', children=[
            oid_node(OID_MESSAGE_DIGEST), Node(b'\x31', children=[Node(b'\x04', content=bytes.fromhex(value))])]))
    elif mode == 'digest-values':
        digest = next(a for a in attrs.children if oid_text(a.children[0].content) == OID_MESSAGE_DIGEST)
        digest.children[1].children.insert(0, Node(b'\x04', content=bytes.fromhex(value)))
    elif mode == 'add-content-type':
        attrs.children.append(Node(b'\x30', children=[
            oid_node(OID_CONTENT_TYPE), Node(b'\x31', children=[oid_node(value)])]))
    else:
        raise ValueError('unknown mode ' + mode)
    write(dst, root.encode())


def cmd_signed_attributes(src, dst):
    """Writes the authenticated attributes as the signature covers them: under the SET OF tag."""
    attrs = attributes(signer_info(read_der(src)))
    write(dst, Node(b'\x31', children=attrs.children).encode())


def cmd_set_signature(src, signature_path, dst):
    """Replaces the first SignerInfo's encryptedDigest."""
    root = read_der(src)
    encrypted_digest(signer_info(root)).content = open(signature_path, 'rb').read()
    write(dst, root.encode())


# Authenticated variables (scripts/make-secure-boot-inputs.sh) ---------------------------------------

EFI_CERT_SHA256 = 'c1c41626-504c-4092-aca9-41f936934328'
EFI_CERT_TYPE_PKCS7 = '4aafd29d-68df-49ee-8aa9-347d375665a7'


def cmd_cert_name(src, which):
    """Prints a certificate's subject or issuer Name as DER hex (PEM or DER input)."""
    data = open(src, 'rb').read()
    if data.startswith(b'-----'):
        import base64
        body = b''.join(l for l in data.splitlines() if l and not l.startswith(b'-----'))
        data = base64.b64decode(body)
    print(tbs_fields(parse(data)[0])[2 if which == 'issuer' else 4].encode().hex())


def cmd_sha256_esl(owner, digest_hex, dst):
    """Writes an EFI_SIGNATURE_LIST of one EFI_CERT_SHA256 entry: type, ListSize, HeaderSize 0,
    SignatureSize 48, then owner GUID and hash."""
    digest = bytes.fromhex(digest_hex)
    if len(digest) != 32:
        raise ValueError('not a SHA-256 hash')
    entry = guid_bytes(owner) + digest
    write(dst, guid_bytes(EFI_CERT_SHA256) + struct.pack('<III', 28 + len(entry), 0, len(entry)) + entry)


def cmd_auth_check(src, vendor, mode='', cert='', name='db', attributes='0x67'):
    """Reads an EFI_VARIABLE_AUTHENTICATION_2 payload: EFI_TIME, then WIN_CERTIFICATE_UEFI_GUID
    (dwLength, revision 0x0200, type 0x0EF1, CertType PKCS7) and the signature lists after it.
    Prints the time and each list's type and entry count. With "verify CERT", checks the SignedData
    with openssl over name, vendor GUID, attributes, time and data, CERT the only trust anchor."""
    import subprocess
    import tempfile
    data = open(src, 'rb').read()
    time = data[:16]
    length, revision, kind = struct.unpack_from('<IHH', data, 16)
    if revision != 0x0200 or kind != 0x0EF1 or data[24:40] != guid_bytes(EFI_CERT_TYPE_PKCS7):
        raise ValueError('not a WIN_CERTIFICATE_UEFI_GUID with a PKCS#7 CertType')
    p7 = data[40:16 + length]
    body = data[16 + length:]
    year, month, day, hour, minute, second = struct.unpack_from('<HBBBBB', time)
    print('time %04d-%02d-%02d %02d:%02d:%02d' % (year, month, day, hour, minute, second))
    for at, kind, list_size, header_size, entry_size in signature_lists(body):
        if list_size < 28 or at + list_size > len(body) or (list_size - 28 - header_size) % entry_size:
            raise ValueError('signature list at %d is malformed' % at)
        print('list', str(__import__('uuid').UUID(bytes_le=kind)), (list_size - 28 - header_size) // entry_size)
    if mode != 'verify':
        return
    root = parse(p7)[0]
    if root.children[0].tag != b'\x06':
        root = content_info(root)  # the bare SignedData, as the payload may carry it
    signed = name.encode('utf-16-le') + guid_bytes(vendor) + struct.pack('<I', int(attributes, 0)) + time + body
    with tempfile.TemporaryDirectory() as d:
        write(d + '/p7', root.encode())
        write(d + '/data', signed)
        result = subprocess.run(['openssl', 'cms', '-verify', '-binary', '-inform', 'DER', '-in', d + '/p7',
                                 '-content', d + '/data', '-CAfile', cert, '-purpose', 'any', '-out', '/dev/null'],
                                capture_output=True)
    if result.returncode:
        sys.exit('signature does not verify: ' + result.stderr.decode().strip())
    print('verified')


# Certificates re-encoded outside their signature (scripts/make-encoding-fixtures.sh) ----------------

class RawNode(Node):
    """An element kept as the octets given, which need not be DER; its parents re-encode around it."""

    def __init__(self, data):
        super().__init__(data[:1], content=data)

    def encode(self):
        return self.content


def long_length(n, count):
    """A definite length in COUNT octets, leading zeros included: legal BER, not DER."""
    return bytes([0x80 | count]) + n.to_bytes(count, 'big')


def reencoded_certificate(cert, mode):
    """The certificate with its TBSCertificate untouched and one field outside it spelt another way."""
    tbs, sig_alg, sig_value = cert.children
    tbs_der, alg_der, value_der = tbs.encode(), sig_alg.encode(), sig_value.encode()
    if mode == 'algorithm-without-null':
        # sha256WithRSAEncryption with its parameters left out: the same algorithm, other octets.
        if len(sig_alg.children) != 2 or sig_alg.children[1].tag != b'\x05':
            raise ValueError('signatureAlgorithm parameters are not NULL')
        alg_der = Node(b'\x30', children=[sig_alg.children[0]]).encode()
    elif mode == 'algorithm-other-hash':
        other = copy_node(sig_alg)
        other.children[0].content = oid_encode('1.2.840.113549.1.1.13')
        alg_der = other.encode()
    elif mode == 'after-signature':
        value_der += b'\x05\x00'
    elif mode == 'signature-zero':
        value_der = Node(b'\x03', content=b'\x00\x00' + sig_value.content[1:]).encode()
    elif mode == 'algorithm-length':
        body = b''.join(c.encode() for c in sig_alg.children)
        alg_der = b'\x30' + long_length(len(body), 1) + body  # 81 0D where 0D alone is DER
    elif mode == 'signature-length':
        value_der = b'\x03' + long_length(len(sig_value.content), 3) + sig_value.content
    elif mode in IDENTIFIER_MODES and IDENTIFIER_MODES[mode][0] == 'signature':
        value_der = IDENTIFIER_MODES[mode][1] + value_der[1:]
    elif mode != 'outer-length' and mode not in IDENTIFIER_MODES:
        raise ValueError('unknown mode ' + mode)
    body = tbs_der + alg_der + value_der
    length = long_length(len(body), 3) if mode == 'outer-length' else encode_length(len(body))
    outer = IDENTIFIER_MODES[mode][1] if IDENTIFIER_MODES.get(mode, ('',))[0] == 'outer' else b'\x30'
    return outer + length + body


# The Certificate's or the signatureValue's identifier spelt otherwise: the constructed bit flipped
# (legal for neither type), or the tag number in the high form that DER keeps for 31 and above.
IDENTIFIER_MODES = {
    'outer-primitive': ('outer', b'\x10'),
    'outer-high-tag': ('outer', b'\x3f\x10'),
    'signature-constructed': ('signature', b'\x23'),
    'signature-high-tag': ('signature', b'\x1f\x03'),
}


def cmd_retag_content_info(src, identifier_hex, dst):
    """Writes SRC with the identifier of its ContentInfo's [0] wrapper replaced by IDENTIFIER_HEX
    (e.g. 80: the EXPLICIT wrapper marked primitive); its content stays as it was."""
    root = read_der(src)
    root.children[1].tag = bytes.fromhex(identifier_hex)
    write(dst, root.encode())


def cmd_reencode_cert(src, cert_path, mode, dst):
    """Writes SRC with the certificate equal to CERT_PATH re-encoded by MODE (see
    reencoded_certificate); every length around it is recomputed. MODE 'alone' writes the
    re-encoded certificate by itself instead: then SRC is a certificate and DST gets it."""
    if mode.startswith('alone:'):
        write(dst, reencoded_certificate(read_der(src), mode[len('alone:'):]))
        return
    root = read_der(src)
    wanted = open(cert_path, 'rb').read()
    certificates = next(c for c in signed_data(root).children if c.tag == b'\xa0')
    for index, cert in enumerate(certificates.children):
        if cert.encode() == wanted:
            certificates.children[index] = RawNode(reencoded_certificate(cert, mode))
            write(dst, root.encode())
            return
    raise ValueError('%s holds no certificate equal to %s' % (src, cert_path))


def cmd_replace_cert(src, old_path, new_path, dst):
    """Writes SRC with the certificate equal to OLD_PATH replaced by the octets of NEW_PATH."""
    root = read_der(src)
    wanted = open(old_path, 'rb').read()
    certificates = next(c for c in signed_data(root).children if c.tag == b'\xa0')
    for index, cert in enumerate(certificates.children):
        if cert.encode() == wanted:
            certificates.children[index] = RawNode(open(new_path, 'rb').read())
            write(dst, root.encode())
            return
    raise ValueError('%s holds no certificate equal to %s' % (src, old_path))


def cmd_prepend_extension(src, extension_hex, dst):
    """Writes the TBSCertificate of SRC with the DER Extension EXTENSION_HEX put first among its
    extensions, for the caller to sign anew (see assemble-cert)."""
    tbs = read_der(src).children[0]
    extensions = next(c for c in tbs.children if c.tag == b'\xa3').children[0]
    extensions.children.insert(0, parse(bytes.fromhex(extension_hex))[0])
    write(dst, tbs.encode())


def cmd_assemble_cert(src, tbs_path, signature_path, dst):
    """A certificate of the TBSCertificate and signature given, under SRC's signatureAlgorithm."""
    cert = read_der(src)
    cert.children[0] = read_der(tbs_path)
    cert.children[2] = Node(b'\x03', content=b'\x00' + open(signature_path, 'rb').read())
    write(dst, cert.encode())


def cmd_set_content_type_octets(src, hex_octets, dst):
    """Rewrites the eContentType OID's content octets as given, e.g. another spelling of id-data."""
    root = read_der(src)
    encap(root).children[0] = RawNode(b'\x06' + encode_length(len(bytes.fromhex(hex_octets))) +
                                      bytes.fromhex(hex_octets))
    write(dst, root.encode())


# Trailing elements (scripts/make-trailing-fixtures.sh) ----------------------------------------------

DER_NULL = Node(b'\x05', content=b'')


def trailing_target(root, where):
    """The constructed element WHERE names, for a NULL to be appended inside it."""
    sd = signed_data(root)
    si = signer_info(root)

    def attribute(container, oid):
        return next(a for a in container.children if oid_text(a.children[0].content) == oid)

    def token_root():
        unsigned = si.children[-1]
        return attribute(unsigned, OID_RFC3161_COUNTER_SIGNATURE).children[1].children[0]

    kind, _, oid = where.partition(':')
    targets = {
        'content-info': lambda: root,
        'content-info-explicit': lambda: root.children[1],
        'signed-data': lambda: sd,
        'digest-algorithm': lambda: sd.children[1].children[0],
        'encap': lambda: sd.children[2],
        'econtent-explicit': lambda: sd.children[2].children[1],
        'indirect-data': lambda: sd.children[2].children[1].children[0],
        'digest-info': lambda: sd.children[2].children[1].children[0].children[1],
        'signer-info': lambda: si,
        'issuer-serial': lambda: si.children[1],
        'signer-digest-algorithm': lambda: si.children[2],
        'signature-algorithm': lambda: digest_encryption_algorithm(si),
        'pss-parameters': lambda: digest_encryption_algorithm(si).children[1],
        'pss-hash': lambda: digest_encryption_algorithm(si).children[1].children[0].children[0],
        'attribute': lambda: attribute(attributes(si), oid),
        'attribute-values': lambda: attribute(attributes(si), oid).children[1],
        'unsigned-attribute': lambda: attribute(si.children[-1], oid),
        'unsigned-values': lambda: attribute(si.children[-1], oid).children[1],
        'token-signer-info': lambda: signer_info(token_root()),
    }
    if kind not in targets:
        raise ValueError('unknown place ' + where)
    return targets[kind]()


def cmd_append_null(src, where, dst):
    """Appends 05 00 as the last element inside the element WHERE names (see trailing_target); the
    lengths around it grow, nothing else changes."""
    root = read_der(src)
    trailing_target(root, where).children.append(DER_NULL)
    write(dst, root.encode())


def cmd_indirect_digest(src, dst):
    """Sets the messageDigest attribute of the first SignerInfo to the SHA-256 of the
    SpcIndirectDataContent's content octets, as Authenticode signs it (the signature then no longer
    fits; see signed-attributes and set-signature)."""
    root = read_der(src)
    indirect = signed_data(root).children[2].children[1].children[0]
    body = b''.join(c.encode() for c in indirect.children)
    digest = next(a for a in attributes(signer_info(root)).children
                  if oid_text(a.children[0].content) == OID_MESSAGE_DIGEST)
    digest.children[1].children[0].content = hashlib.sha256(body).digest()
    write(dst, root.encode())


# Image layouts the firmware reads in its own way -----------------------------------------------------

def cmd_pe_gap(src, offset, size, dst):
    """Inserts SIZE zero octets at file offset OFFSET of an unsigned image, moving the raw data of every
    section at or past it: a gap after the headers or between two sections."""
    data = bytearray(open(src, 'rb').read())
    offset, size = int(offset, 0), int(size, 0)
    if cert_table(data)[1]:
        raise ValueError('the image is signed; the gap goes in before signing')
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    count, optional_size = struct.unpack_from('<H', data, pe + 6)[0], struct.unpack_from('<H', data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        raw_at = struct.unpack_from('<I', data, table + 40 * i + 20)[0]
        if raw_at >= offset:
            struct.pack_into('<I', data, table + 40 * i + 20, raw_at + size)
    data[offset:offset] = b'\0' * size
    checksum_offset, _ = pe_layout(data)
    struct.pack_into('<I', data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    write(dst, bytes(data))


def cmd_pe_set(src, offset, size, value, dst):
    """Writes VALUE as a little-endian integer of SIZE (2 or 4) octets at file offset OFFSET of an
    unsigned image and computes the checksum anew: a header field the firmware reads in its own way."""
    data = bytearray(open(src, 'rb').read())
    struct.pack_into('<H' if size == '2' else '<I', data, int(offset, 0), int(value, 0))
    checksum_offset, _ = pe_layout(data)
    struct.pack_into('<I', data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    write(dst, bytes(data))


def cmd_pe_to_pe32(src, dst):
    """Rewrites an unsigned PE32+ image's optional header as PE32 (ImageBase and the stack and heap
    sizes cut to 4 octets, BaseOfData 0), the section table moved up and the headers' size kept."""
    data = bytearray(open(src, 'rb').read())
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    optional = pe + 24
    size = struct.unpack_from('<H', data, pe + 20)[0]
    count = struct.unpack_from('<H', data, pe + 6)[0]
    old = bytes(data[optional:optional + size])
    if struct.unpack_from('<H', old, 0)[0] != 0x20B or cert_table(data)[1]:
        raise ValueError('not an unsigned PE32+ image')
    new = bytearray(old[:24]) + b'\0' * 4 + old[24:28] + old[32:72]
    for at in range(72, 104, 8):
        new += old[at:at + 4]
    new += old[104:]
    struct.pack_into('<H', new, 0, 0x10B)
    sections_table = bytes(data[optional + size:optional + size + 40 * count])
    data[optional:optional + size + 40 * count] = bytes(new) + sections_table + b'\0' * (size - len(new))
    struct.pack_into('<H', data, pe + 20, len(new))
    checksum_offset, _ = pe_layout(data)
    struct.pack_into('<I', data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    write(dst, bytes(data))


def cmd_pe_append_empty(src, dst):
    """Appends an 8-octet WIN_CERTIFICATE (PKCS_SIGNED_DATA, no content) to the table at the image's end."""
    data = bytearray(open(src, 'rb').read())
    offset, size = cert_table(data)
    if not size or offset + size != len(data):
        raise ValueError('no certificate table at the end of the image')
    data += b'\0' * (-len(data) % 8)
    write_pe(dst, data + struct.pack('<IHH', 8, 0x0200, 0x0002), offset)


COMMANDS = {
    'bare': cmd_bare,
    'encdig': cmd_encdig,
    'attach-token': cmd_attach_token,
    'flip-signature': cmd_flip_signature,
    'set-sigalg': cmd_set_sigalg,
    'sigalg': cmd_sigalg,
    'swap-signers': cmd_swap_signers,
    'signer-serials': cmd_signer_serials,
    'cert-serial': cmd_cert_serial,
    'gentime': cmd_gentime,
    'tstinfo': cmd_tstinfo,
    'token': cmd_token,
    'spc-digest': cmd_spc_digest,
    'pe-extract': cmd_pe_extract,
    'pe-replace': cmd_pe_replace,
    'pe-digest': cmd_pe_digest,
    'pe-patch': cmd_pe_patch,
    'pe-count': cmd_pe_count,
    'pe-append': cmd_pe_append,
    'pe-section': cmd_pe_section,
    'pe-section-offset': cmd_pe_section_offset,
    'pe-gap': cmd_pe_gap,
    'pe-append-empty': cmd_pe_append_empty,
    'pe-set': cmd_pe_set,
    'pe-to-pe32': cmd_pe_to_pe32,
    'vendor-cert': cmd_vendor_cert,
    'store-x509': cmd_store_x509,
    'cert-name': cmd_cert_name,
    'sha256-esl': cmd_sha256_esl,
    'auth-check': cmd_auth_check,
    'set-content-type': cmd_set_content_type,
    'move-content': cmd_move_content,
    'cert-reuse': cmd_cert_reuse,
    'nest-token': cmd_nest_token,
    'tstinfo-for': cmd_tstinfo_for,
    'edit-attributes': cmd_edit_attributes,
    'signed-attributes': cmd_signed_attributes,
    'set-signature': cmd_set_signature,
    'reencode-cert': cmd_reencode_cert,
    'set-content-type-octets': cmd_set_content_type_octets,
    'retag-content-info': cmd_retag_content_info,
    'replace-cert': cmd_replace_cert,
    'prepend-extension': cmd_prepend_extension,
    'assemble-cert': cmd_assemble_cert,
    'append-null': cmd_append_null,
    'indirect-digest': cmd_indirect_digest,
}


# Time-stamp fixtures (scripts/make-timestamp-fixtures.sh) ---------------------------------------------

OID_SIGNING_CERTIFICATE = '1.2.840.113549.1.9.16.2.12'
OID_SIGNING_CERTIFICATE_V2 = '1.2.840.113549.1.9.16.2.47'


def cmd_tstinfo_der(src, dst):
    """Writes the TSTInfo DER a token signs."""
    write(dst, tst_info(read_der(src)).encode())


def cmd_ess(src):
    """Prints the token signer's ESS attribute: v1 or v2, the certHash algorithm, and whether its first
    ESSCertID carries an issuerSerial."""
    si = signer_info(read_der(src))
    attributes = next(c for c in si.children if c.tag == b'\xa0')
    for attribute in attributes.children:
        kind = oid_text(attribute.children[0].content)
        if kind not in (OID_SIGNING_CERTIFICATE, OID_SIGNING_CERTIFICATE_V2):
            continue
        cert_id = attribute.children[1].children[0].children[0].children[0]
        fields = list(cert_id.children)
        if kind == OID_SIGNING_CERTIFICATE:
            version, algorithm = 'v1', 'sha1'
        else:
            version, algorithm = 'v2', 'sha256-default'
            if fields[0].tag == b'\x30':
                algorithm = oid_text(fields.pop(0).children[0].content)
        serial = 'issuer-serial' if len(fields) > 1 else 'no-issuer-serial'
        print(version, algorithm, serial)
        return
    sys.exit('no signingCertificate attribute')


COMMANDS.update({'tstinfo-der': cmd_tstinfo_der, 'ess': cmd_ess})


# Certificate fields (scripts/make-certificate-field-fixtures.sh) --------------------------------------


def cmd_edit_tbs(src, edit, dst):
    """Writes the TBSCertificate of certificate SRC with one field changed, for the caller to sign anew
    (see assemble-cert). EDIT is 'serial:HEX' (the serial INTEGER's content octets), 'version:HEX' (the
    [0] wrapper's content), 'no-version' (the wrapper left out), or 'ext:OID:HEX' (the extnValue
    octets of the extension whose extnID is the dotted OID). Primitive contents are written as given,
    so an INTEGER may be spelt in more octets than DER allows."""
    tbs = read_der(src).children[0]
    kind, _, rest = edit.partition(':')
    if kind == 'serial':
        at = 1 if tbs.children[0].tag == b'\xa0' else 0
        tbs.children[at] = Node(b'\x02', content=bytes.fromhex(rest))
    elif kind == 'version':
        if tbs.children[0].tag != b'\xa0':
            raise ValueError('no version wrapper')
        tbs.children[0] = RawNode(b'\xa0' + encode_length(len(bytes.fromhex(rest))) + bytes.fromhex(rest))
    elif kind == 'no-version':
        if tbs.children[0].tag != b'\xa0':
            raise ValueError('no version wrapper')
        del tbs.children[0]
    elif kind == 'ext':
        oid, _, value = rest.partition(':')
        extensions = next(c for c in tbs.children if c.tag == b'\xa3').children[0]
        extension = next(e for e in extensions.children if oid_text(e.children[0].content) == oid)
        extension.children[-1] = Node(b'\x04', content=bytes.fromhex(value))
    else:
        raise ValueError('unknown edit ' + edit)
    write(dst, tbs.encode())


def cmd_cert_field(src, field):
    """Prints a field of certificate SRC in hex: 'serial' (the INTEGER's content octets), 'version'
    (the [0] wrapper's content, empty without it) or 'ext:OID' (that extension's extnValue octets)."""
    tbs = read_der(src).children[0]
    wrapped = tbs.children[0].tag == b'\xa0'
    if field == 'serial':
        print(tbs.children[1 if wrapped else 0].content.hex())
    elif field == 'version':
        print(b''.join(c.encode() for c in tbs.children[0].children).hex() if wrapped else '')
    elif field.startswith('ext:'):
        extensions = next(c for c in tbs.children if c.tag == b'\xa3').children[0]
        extension = next(e for e in extensions.children if oid_text(e.children[0].content) == field[4:])
        print(extension.children[-1].content.hex())
    else:
        raise ValueError('unknown field ' + field)


COMMANDS.update({'edit-tbs': cmd_edit_tbs, 'cert-field': cmd_cert_field})


# Signer fields (scripts/make-signer-field-fixtures.sh) ------------------------------------------------

OID_SIGNING_TIME = '1.2.840.113549.1.9.5'
OID_SUBJECT_KEY_IDENTIFIER = '2.5.29.14'


def der_sorted(nodes):
    """The elements in the order DER gives a SET OF: by their encodings (X.690 11.6)."""
    return sorted(nodes, key=lambda n: n.encode())


def attribute_of(attrs, oid):
    return next(a for a in attrs.children if oid_text(a.children[0].content) == oid)


def subject_key_id(cert_path):
    """The subjectKeyIdentifier octets of a DER certificate."""
    tbs = read_der(cert_path).children[0]
    extensions = next(c for c in tbs.children if c.tag == b'\xa3').children[0]
    for extension in extensions.children:
        if oid_text(extension.children[0].content) == OID_SUBJECT_KEY_IDENTIFIER:
            return parse(extension.children[-1].content)[0].content
    raise ValueError('%s has no subjectKeyIdentifier' % cert_path)


def cmd_signer_field(src, mode, dst, value=''):
    """Changes one field of the SignedData or its first SignerInfo; where the field is signed the
    signature no longer fits (see signed-attributes, der-signed-attributes and set-signature). Modes:
    econtent FILE (eContent's value replaced by the file), digest-set OID[,OID] (digestAlgorithms),
    signed-data-version HEX, signer-version HEX, pad-serial (a 00 more in front of the SignerInfo's
    serial), add-signing-time UTCTIME (a second signingTime, attributes sorted), signing-time-values
    UTCTIME (a second value in the signingTime SET, sorted), unsort-attributes (the attributes in
    descending order), unsorted-values (an attribute 1.2.3.4.5 of two INTEGERs 2, 1 in that order,
    attributes sorted), keyid CERT (sid [0] subjectKeyIdentifier of CERT, version 3; a token's
    SignerInfo as well), keyid-flip (the last octet of the [0] sid changed)."""
    root = read_der(src)
    sd = signed_data(root)
    si = signer_info(root)
    if mode == 'econtent':
        sd.children[2].children[1].children[0].content = open(value, 'rb').read()
    elif mode == 'digest-set':
        sd.children[1].children = [algorithm(oid) for oid in value.split(',')]
    elif mode == 'signed-data-version':
        sd.children[0].content = bytes.fromhex(value)
    elif mode == 'signer-version':
        si.children[0].content = bytes.fromhex(value)
    elif mode == 'pad-serial':
        serial = si.children[1].children[1]
        serial.content = b'\0' + serial.content
    elif mode in ('add-signing-time', 'signing-time-values'):
        attrs = attributes(si)
        when = Node(b'\x17', content=value.encode())
        if mode == 'add-signing-time':
            attrs.children.append(Node(b'\x30', children=[oid_node(OID_SIGNING_TIME), Node(b'\x31', children=[when])]))
        else:
            values = attribute_of(attrs, OID_SIGNING_TIME).children[1]
            values.children = der_sorted(values.children + [when])
        attrs.children = der_sorted(attrs.children)
    elif mode == 'unsort-attributes':
        attrs = attributes(si)
        attrs.children = list(reversed(der_sorted(attrs.children)))
    elif mode == 'unsorted-values':
        attrs = attributes(si)
        attrs.children = der_sorted(attrs.children + [Node(b'\x30', children=[
            oid_node('1.2.3.4.5'), Node(b'\x31', children=[Node(b'\x02', content=b'\x02'), Node(b'\x02', content=b'\x01')])])])
    elif mode == 'keyid':
        si.children[0].content = b'\x03'
        si.children[1] = Node(b'\x80', content=subject_key_id(value))
    elif mode == 'keyid-flip':
        sid = si.children[1]
        sid.content = sid.content[:-1] + bytes([sid.content[-1] ^ 1])
    else:
        raise ValueError('unknown mode ' + mode)
    write(dst, root.encode())


def cmd_der_signed_attributes(src, dst):
    """Writes the authenticated attributes under the SET OF tag sorted into DER order, as a verifier
    that re-encodes them before hashing would."""
    attrs = attributes(signer_info(read_der(src)))
    write(dst, Node(b'\x31', children=der_sorted(attrs.children)).encode())


def cmd_token_of(src, dst):
    """Writes the first token among the first SignerInfo's unsigned attributes."""
    si = signer_info(read_der(src))
    write(dst, attribute_of(si.children[-1], OID_RFC3161_COUNTER_SIGNATURE).children[1].children[0].encode())


def cmd_replace_token(src, token_path, dst):
    """Puts the token in place of the first one among the first SignerInfo's unsigned attributes."""
    root = read_der(src)
    values = attribute_of(signer_info(root).children[-1], OID_RFC3161_COUNTER_SIGNATURE).children[1]
    values.children[0] = read_der(token_path)
    write(dst, root.encode())


COMMANDS.update({'signer-field': cmd_signer_field, 'der-signed-attributes': cmd_der_signed_attributes,
                 'token-of': cmd_token_of, 'replace-token': cmd_replace_token})


# RSA key algorithms and RSASSA-PSS parameters (scripts/make-pss-key-fixtures.sh) --------------------

OID_RSASSA_PSS = '1.2.840.113549.1.1.10'
OID_MGF1 = '1.2.840.113549.1.1.8'
OID_EC_PUBLIC_KEY = '1.2.840.10045.2.1'
OID_PRIME256V1 = '1.2.840.10045.3.1.7'
PSS_HASHES = {'sha1': '1.3.14.3.2.26', 'sha256': OID_SHA256, 'sha384': '2.16.840.1.101.3.4.2.2',
              'sha512': '2.16.840.1.101.3.4.2.3'}


def der_unsigned(value):
    n = int(value)
    return Node(b'\x02', content=n.to_bytes(n.bit_length() // 8 + 1, 'big'))


def pss_parameters(hash_name='-', mgf1_name='-', salt='-', trailer='-'):
    """RSASSA-PSS-params with the fields given; '-' leaves one out (its RFC 4055 default)."""
    fields = []
    if hash_name != '-':
        fields.append(Node(b'\xa0', children=[algorithm(PSS_HASHES[hash_name])]))
    if mgf1_name != '-':
        fields.append(Node(b'\xa1', children=[Node(b'\x30', children=[
            oid_node(OID_MGF1), algorithm(PSS_HASHES[mgf1_name])])]))
    if salt != '-':
        fields.append(Node(b'\xa2', children=[der_unsigned(salt)]))
    if trailer != '-':
        fields.append(Node(b'\xa3', children=[der_unsigned(trailer)]))
    return Node(b'\x30', children=fields)


def replace_signature_algorithm(src, dst, new):
    root = read_der(src)
    si = signer_info(root)
    si.children[si.children.index(digest_encryption_algorithm(si))] = new
    write(dst, root.encode())


def cmd_set_pss(src, hash_name, mgf1_name, salt, trailer, dst):
    """The first SignerInfo's digestEncryptionAlgorithm made RSASSA-PSS with the parameters given
    ('-' leaves a field out); the signature value is kept."""
    replace_signature_algorithm(src, dst, Node(b'\x30', children=[
        oid_node(OID_RSASSA_PSS), pss_parameters(hash_name, mgf1_name, salt, trailer)]))


def cmd_set_rsa_encryption(src, dst):
    """The first SignerInfo's digestEncryptionAlgorithm made rsaEncryption with NULL."""
    replace_signature_algorithm(src, dst, algorithm(OID_RSA_ENCRYPTION))


def cmd_pss_params(src):
    """Prints the first SignerInfo's RSASSA-PSS parameters as 'hash mgf1 salt trailer', each field as
    written or '-' when left out."""
    alg = digest_encryption_algorithm(signer_info(read_der(src)))
    if oid_text(alg.children[0].content) != OID_RSASSA_PSS:
        sys.exit('not RSASSA-PSS')
    names = {v: k for k, v in PSS_HASHES.items()}
    out = ['-', '-', '-', '-']
    for field in alg.children[1].children:
        number = field.tag[0] & 0x1F
        if number == 0:
            out[0] = names[oid_text(field.children[0].children[0].content)]
        elif number == 1:
            out[1] = names[oid_text(field.children[0].children[1].children[0].content)]
        else:
            out[number] = str(int.from_bytes(field.children[0].content, 'big'))
    print(' '.join(out))


def cmd_pkcs8_as_rsa(src, dst):
    """A PKCS#8 private key (DER) of an id-RSASSA-PSS key relabelled rsaEncryption: the same numbers,
    for OpenSSL to sign with as it will not with a PSS-only key (PKCS#1 v1.5, a salt below the key's
    minimum)."""
    key = read_der(src)
    key.children[1] = algorithm(OID_RSA_ENCRYPTION)
    write(dst, key.encode())


def cmd_spki_tbs(src, mode, dst, value=''):
    """The TBSCertificate of SRC with its SubjectPublicKeyInfo changed, for the issuer to sign anew
    (assemble-cert). Modes: ec-label (id-ecPublicKey on prime256v1 over the same key bits), no-null
    (rsaEncryption without parameters), unused-bits N (the BIT STRING declares N unused bits)."""
    tbs = read_der(src).children[0]
    spki = tbs_fields(read_der(src))[5]
    spki = next(c for c in tbs.children if c.encode() == spki.encode())
    if mode == 'ec-label':
        spki.children[0] = Node(b'\x30', children=[oid_node(OID_EC_PUBLIC_KEY), oid_node(OID_PRIME256V1)])
    elif mode == 'no-null':
        spki.children[0] = Node(b'\x30', children=[oid_node(OID_RSA_ENCRYPTION)])
    elif mode == 'unused-bits':
        bits = spki.children[1]
        bits.content = bytes([int(value)]) + bits.content[1:]
    else:
        raise ValueError('unknown mode ' + mode)
    write(dst, tbs.encode())


COMMANDS.update({'set-pss': cmd_set_pss, 'set-rsa-encryption': cmd_set_rsa_encryption, 'pss-params': cmd_pss_params,
                 'pkcs8-as-rsa': cmd_pkcs8_as_rsa, 'spki-tbs': cmd_spki_tbs})


# SignedData wrappers and replayed certificate signatures (scripts/make-wrapper-fixtures.sh) ---------

def certificates_field(root):
    sd = signed_data(root)
    return next(c for c in sd.children if c.tag[0] & 0xC0 == 0x80 and c.tag[0] & 0x1F == 0)


def content_info_of(root):
    """ROOT itself when it is a ContentInfo, a ContentInfo around it when it is a bare SignedData."""
    if root.children and root.children[0].tag == b'\x06':
        return root
    return Node(b'\x30', children=[oid_node(OID_SIGNED_DATA), Node(b'\xa0', children=[root])])


def cmd_wrapper_edit(src, mode, value, dst):
    """Writes SRC with one edit of its wrapper. Modes: certs-append HEX (octets put after the last
    element of the certificates field), certs-prepend FILE (the octets of FILE put first in it),
    certs-tag HEX (the certificates field's identifier octet), content-type OID (the ContentInfo's),
    oid-first OID (the SignedData SEQUENCE alone, OID put before its version)."""
    root = read_der(src)
    if mode == 'certs-append':
        certificates_field(root).children.append(RawNode(bytes.fromhex(value)))
    elif mode == 'certs-prepend':
        certificates_field(root).children.insert(0, RawNode(open(value, 'rb').read()))
    elif mode == 'certs-tag':
        certificates_field(root).tag = bytes.fromhex(value)
    elif mode == 'content-type':
        if root.children[0].tag != b'\x06':
            raise ValueError('%s is a bare SignedData' % src)
        root.children[0] = oid_node(value)
    elif mode == 'oid-first':
        sd = signed_data(root)
        sd.children.insert(0, oid_node(value))
        root = sd
    else:
        raise ValueError('unknown mode ' + mode)
    write(dst, root.encode())


def cmd_certificate_choice(src, tag_hex, dst):
    """Writes the first element with identifier TAG_HEX found in a certificates field of SRC or of a
    SignedData nested in its unsigned attributes (a time-stamp token's)."""
    tag = bytes.fromhex(tag_hex)

    def search(root):
        for choice in certificates_field(root).children:
            if choice.tag == tag:
                return choice
        for si in signer_infos(root).children:
            for field in (c for c in si.children if c.tag == b'\xa1'):
                for attribute in field.children:
                    for value in attribute.children[1].children:
                        if value.children and value.children[0].tag == b'\x06':
                            found = search(value)
                            if found is not None:
                                return found
        return None

    found = search(read_der(src))
    if found is None:
        raise ValueError('%s carries no certificate choice %s' % (src, tag_hex))
    write(dst, found.encode())


def cmd_replay_signature(src, signer_path, signed_path, dst, *more_certs):
    """Builds, with no key, a ContentInfo from SRC (a SignedData whose one SignerInfo has no signed
    attributes and signs a detached digest) whose signer is SIGNER_PATH's certificate and whose
    encryptedDigest is the signatureValue of SIGNED_PATH's certificate: a valid signature, by the
    key that issued SIGNED_PATH, of the digest of its TBSCertificate. The certificates field holds
    SIGNER_PATH, then MORE_CERTS."""
    root = content_info_of(read_der(src))
    signer = read_der(signer_path)
    signed = read_der(signed_path)
    si = signer_info(root)
    if any(c.tag == b'\xa0' for c in si.children):
        raise ValueError('%s signs attributes' % src)
    fields = tbs_fields(signer)
    si.children[1] = Node(b'\x30', children=[fields[2], fields[0]])  # issuer, serialNumber
    bits = signed.children[2].content
    if bits[:1] != b'\x00':
        raise ValueError('%s: signatureValue has unused bits' % signed_path)
    encrypted_digest(si).content = bits[1:]
    certificates_field(root).children = [signer] + [read_der(p) for p in more_certs]
    write(dst, root.encode())


def cmd_tbs_digest(src, dst):
    """Writes SHA-256 of the TBSCertificate of SRC."""
    write(dst, hashlib.sha256(read_der(src).children[0].encode()).digest())


def cmd_tbs(src, dst):
    """Writes the TBSCertificate of SRC."""
    write(dst, read_der(src).children[0].encode())


COMMANDS.update({'wrapper-edit': cmd_wrapper_edit, 'certificate-choice': cmd_certificate_choice,
                 'replay-signature': cmd_replay_signature, 'tbs-digest': cmd_tbs_digest, 'tbs': cmd_tbs})


# Key-database writes of the Secure Boot run (scripts/make-secure-boot-inputs.sh) -------------------

EFI_CERT_X509_SHA256 = '3bd2a492-96c0-4079-b420-fcf98ef103ed'


def efi_time(text):
    """EFI_TIME of 'YYYY-MM-DD HH:MM:SS' (Pad1, Nanosecond, TimeZone, Daylight, Pad2 zero), or of
    '0': all sixteen octets zero."""
    if text == '0':
        return bytes(16)
    t = datetime.datetime.strptime(text, '%Y-%m-%d %H:%M:%S')
    return struct.pack('<HBBBBBBIhBB', t.year, t.month, t.day, t.hour, t.minute, t.second, 0, 0, 0, 0, 0)


def cmd_x509_hash_esl(owner, cert_path, time, dst):
    """Writes an EFI_SIGNATURE_LIST of one EFI_CERT_X509_SHA256 entry: owner GUID, SHA-256 of the
    TBSCertificate of CERT_PATH (DER), then the revocation time TIME (see efi_time)."""
    entry = guid_bytes(owner) + hashlib.sha256(read_der(cert_path).children[0].encode()).digest() + efi_time(time)
    write(dst, guid_bytes(EFI_CERT_X509_SHA256) + struct.pack('<III', 28 + len(entry), 0, len(entry)) + entry)


def cmd_auth_bundle(name, vendor, attributes, time, esl_path, dst):
    """Writes what a time-based authenticated write signs: NAME in UTF-16LE without its NUL, the
    vendor GUID, the attributes as a little-endian UINT32, the EFI_TIME and the new data."""
    write(dst, name.encode('utf-16-le') + guid_bytes(vendor) + struct.pack('<I', int(attributes, 0)) +
          efi_time(time) + open(esl_path, 'rb').read())


def cmd_auth_assemble(time, p7_path, esl_path, dst):
    """Writes an EFI_VARIABLE_AUTHENTICATION_2 payload: the EFI_TIME, a WIN_CERTIFICATE_UEFI_GUID
    (revision 0x0200, type 0x0EF1, CertType PKCS7) around the DER SignedData P7_PATH, then the data."""
    der = signed_data(read_der(p7_path)).encode()  # bare, as efitools writes it
    write(dst, efi_time(time) + struct.pack('<IHH', 24 + len(der), 0x0200, 0x0EF1) + guid_bytes(EFI_CERT_TYPE_PKCS7) +
          der + open(esl_path, 'rb').read())


COMMANDS.update({'x509-hash-esl': cmd_x509_hash_esl, 'auth-bundle': cmd_auth_bundle,
                 'auth-assemble': cmd_auth_assemble})


# Time-stamp review (scripts/make-timestamp-review-fixtures.sh) ----------------------------------------

def cmd_zero_cert_hash(src, dst):
    """Zeroes the certHash of the first SignerInfo's signingCertificate(V2) attribute, so that it names
    no certificate (the attributes must then be signed again)."""
    root = read_der(src)
    for attribute in attributes(signer_info(root)).children:
        if oid_text(attribute.children[0].content) in (OID_SIGNING_CERTIFICATE, OID_SIGNING_CERTIFICATE_V2):
            cert_id = attribute.children[1].children[0].children[0].children[0]
            cert_hash = next(c for c in cert_id.children if c.tag == b'\x04')
            cert_hash.content = bytes(len(cert_hash.content))
            write(dst, root.encode())
            return
    sys.exit('no signingCertificate attribute')


def cmd_nest_before_token(src, nested_path, dst):
    """Puts the SignedData NESTED_PATH, as a nested signature attribute (1.3.6.1.4.1.311.2.4.1), in front
    of the first SignerInfo's unsigned attributes, where DER's order puts it before a token."""
    root = read_der(src)
    unsigned = signer_info(root).children[-1]
    if unsigned.tag != b'\xa1':
        sys.exit('no unsigned attributes')
    nested = Node(b'\x30', children=[Node(b'\x06', content=oid_encode('1.3.6.1.4.1.311.2.4.1')),
                                      Node(b'\x31', children=[read_der(nested_path)])])
    unsigned.children.insert(0, nested)
    write(dst, root.encode())


COMMANDS.update({'zero-cert-hash': cmd_zero_cert_hash, 'nest-before-token': cmd_nest_before_token})


def main(argv):
    if len(argv) < 2 or argv[1] not in COMMANDS:
        sys.exit('usage: %s {%s} ARGS' % (argv[0], '|'.join(COMMANDS)))
    COMMANDS[argv[1]](*argv[2:])


if __name__ == '__main__':
    main(sys.argv)
