-- Wireshark dissector for the LAN cards' datagram protocol (UDP port 8450),
-- shipped with nicfw. Names the datagram kinds and the items, shows each
-- item as nicfw decodes it, never shows the card's secret (item 0x17) but
-- checks that it is well scrambled, and flags a malformed datagram as an
-- expert-info error. Field names follow nicfw's settings record, so a
-- value here can be set beside a backup's "fields".

local CARD_PORT = 8450
local SCRAMBLE_START = 0x5C
local MASK_BYTE = 0x2A -- nicfw writes the secret's bytes as '*' in its traces
local SECRET_TAG = 0x17
local SECRET_WRITE_LENGTH = 32

local nicfw = Proto("nicfw", "nicfw LAN card protocol")

local KIND_QUERY, KIND_WRITE, KIND_REPLY = 1, 2, 3
local kind_names = { [KIND_QUERY] = "Query", [KIND_WRITE] = "Settings write", [KIND_REPLY] = "Reply" }

-- One row per item nicfw acts on: its name, its field and how nicfw reads
-- it (rule and size as in nicfw's item table).
local items = {
    [0x00] = { "MAC address", "macAddress", "mac", 6 },
    [0x01] = { "IP address", "ipAddress", "ipv4", 4 },
    [0x02] = { "Baud code 1", "baudCode1", "byte", 1 },
    [0x03] = { "Baud code 2", "baudCode2", "byte", 1 },
    [0x04] = { "Baud rate", "baudRate", "baud", 4 },
    [0x05] = { "Mode 05", "mode05", "mode05", 1 },
    [0x06] = { "Text 06", "text06", "text", 48 },
    [0x07] = { "Card name", "cardName", "text", 48 },
    [0x08] = { "Option 08", "option08", "byte", 1 },
    [0x09] = { "Option 09", "option09", "byte", 1 },
    [0x0A] = { "Option 0A", "option0A", "byte", 1 },
    [0x0B] = { "Option 0B", "option0B", "byte", 1 },
    [0x0C] = { "Option 0C", "option0C", "byte", 1 },
    [0x0D] = { "Info 0D", "info0D", "byte", 1 },
    [0x0E] = { "Info 0E", "info0E", "byte", 1 },
    [0x0F] = { "Name 0F", "name0F", "text", 48 },
    [0x10] = { "Text 10", "text10", "text", 48 },
    [0x11] = { "Short text 0", "shortText0", "text", 32 },
    [0x12] = { "Short text 1", "shortText1", "text", 32 },
    [0x13] = { "Short text 2", "shortText2", "text", 32 },
    [0x14] = { "Short text 3", "shortText3", "text", 32 },
    [0x15] = { "Name 15", "name15", "text", 48 },
    [0x16] = { "Hardware type", "hardwareType", "text", 48 },
    [0x17] = { "Secret (scrambled)", "secret", "secret", 32 },
    [0x18] = { "Option 18", "option18", "byte", 1 },
    [0x19] = { "Option 19", "option19", "byte", 1 },
    [0x1D] = { "Subnet mask", "subnetMask", "ipv4", 4 },
    [0xF6] = { "Text F6", "textF6", "text", 80 },
    [0xF7] = { "MAC address", "macAddress", "mac", 6, "MAC address (full)" },
    [0xF8] = { "MAC address (last 3 bytes)", "macTail", "bytes", 3 },
    [0xF9] = { "Info F9", "infoF9", "byte", 1 },
    [0xFA] = { "Hardware type", "hardwareType", "text", 48, "Hardware type (alternative tag)" },
    [0xFB] = { "Firmware version", "firmwareVersion", "text", 5 },
    [0xFC] = { "Info FC", "infoFC", "byte", 1 },
    [0xFD] = { "Info FD", "infoFD", "byte", 1 },
    [0xFE] = { "Closing item", "infoFE", "closing", 1 },
}

local tag_names = {}
for tag, row in pairs(items) do
    tag_names[tag] = row[5] or row[1]
end

local mode05_names = { [0x80] = "0", [0xFF] = "1", [0x00] = "2" }

local f = {
    kind = ProtoField.uint8("nicfw.kind", "Kind", base.DEC, kind_names),
    reply_port = ProtoField.uint16("nicfw.reply_port", "Reply port", base.DEC),
    magic = ProtoField.string("nicfw.magic", "Magic"),
    command = ProtoField.uint8("nicfw.command", "Command", base.HEX, { [1] = "Query", [2] = "Settings write" }),
    item = ProtoField.none("nicfw.item", "Item"),
    tag = ProtoField.uint8("nicfw.item.tag", "Tag", base.HEX, tag_names),
    length = ProtoField.uint8("nicfw.item.length", "Length", base.DEC),
    value = ProtoField.bytes("nicfw.item.value", "Value"),
    leadByte = ProtoField.uint8("nicfw.leadByte", "MAC address lead byte", base.HEX),
    secret = ProtoField.string("nicfw.secret", "Secret"),
    scrambling = ProtoField.string("nicfw.scrambling", "Scrambling"),
}
-- One field per record field; items that fill the same one share it.
for _, row in pairs(items) do
    local key, rule = row[2], row[3]
    if f[key] == nil and rule ~= "secret" then
        local abbrev, name = "nicfw." .. key, row[1]
        if rule == "mac" then
            f[key] = ProtoField.ether(abbrev, name)
        elseif rule == "ipv4" then
            f[key] = ProtoField.ipv4(abbrev, name)
        elseif rule == "text" then
            f[key] = ProtoField.string(abbrev, name)
        elseif rule == "baud" then
            f[key] = ProtoField.uint32(abbrev, name, base.DEC)
        elseif rule == "mode05" then
            f[key] = ProtoField.uint8(abbrev, name, base.DEC)
        elseif rule == "bytes" then
            f[key] = ProtoField.bytes(abbrev, name, base.COLON)
        else
            f[key] = ProtoField.uint8(abbrev, name, base.HEX)
        end
    end
end
local field_list = {}
for _, field in pairs(f) do
    field_list[#field_list + 1] = field
end
nicfw.fields = field_list

local e_malformed = ProtoExpert.new("nicfw.malformed", "Malformed card datagram", expert.group.MALFORMED,
    expert.severity.ERROR)
local e_scrambling = ProtoExpert.new("nicfw.scrambling.bad", "Secret item is not well scrambled",
    expert.group.MALFORMED, expert.severity.ERROR)
nicfw.experts = { e_malformed, e_scrambling }

-- The text of `tvb` from `offset`, `count` bytes at most, up to its first zero.
local function text_of(range)
    local bytes = range:bytes()
    local chars = {}
    for i = 0, bytes:len() - 1 do
        local b = bytes:get_index(i)
        if b == 0 then
            break
        end
        chars[#chars + 1] = string.char(b)
    end
    return table.concat(chars)
end

-- Item 0x17: shows whether it is masked or, descrambled, a text followed
-- by zeros as nicfw and the cards write it; the text itself stays hidden.
local function secret(tree, range, n, kind, pinfo, item_tree)
    local bytes = range:bytes()
    local masked = bytes:len() > 0
    for i = 0, bytes:len() - 1 do
        if bytes:get_index(i) ~= MASK_BYTE then
            masked = false
        end
    end
    if masked then
        item_tree:add(f.secret, range, "masked in this trace (" .. n .. " bytes)")
        item_tree:add(f.scrambling, range, "not checked: masked")
        return
    end
    local state, plain_end, trailing = SCRAMBLE_START, nil, false
    for i = 0, bytes:len() - 1 do
        local b = bytes:get_index(i)
        local plain = bit.bxor(b, state)
        state = b
        if plain_end == nil and plain == 0 then
            plain_end = i
        elseif plain_end ~= nil and plain ~= 0 then
            trailing = true
        end
    end
    local characters = plain_end or bytes:len()
    item_tree:add(f.secret, range, "hidden (" .. characters .. " characters)")
    if trailing then
        item_tree:add(f.scrambling, range, "bad: bytes after the text's end")
        item_tree:add_proto_expert_info(e_scrambling, "Descrambled, item 0x17 is not a text followed by zeros")
    elseif kind == KIND_WRITE and n ~= SECRET_WRITE_LENGTH then
        item_tree:add(f.scrambling, range, "bad: " .. n .. " bytes")
        item_tree:add_proto_expert_info(e_scrambling, "A settings write carries 32 scrambled bytes in item 0x17")
    else
        item_tree:add(f.scrambling, range, "good")
    end
end

local function malformed(tree, range, text)
    local where = tree:add(f.value, range)
    where:add_proto_expert_info(e_malformed, text)
end

-- The items from `offset` to the end, as nicfw reads them: an item whose
-- bytes are not all there ends the datagram (malformed); the closing item,
-- and in a reply a second item 0x00, end what nicfw reads.
local function dissect_items(tvb, pinfo, tree, offset, kind)
    local length = tvb:len()
    local count, seen_mac, stopped = 0, false, false
    while offset + 2 <= length do
        local tag = tvb(offset, 1):uint()
        local n = tvb(offset + 1, 1):uint()
        local row = items[tag]
        local value_at = offset + 2
        local on_wire = math.min(n, length - value_at)
        local item_range = tvb(offset, 2 + on_wire)
        local label = string.format("Item 0x%02X %s, %d byte%s", tag, tag_names[tag] or "(no action)", n,
            n == 1 and "" or "s")
        local item_tree = tree:add(f.item, item_range):set_text(label)
        item_tree:add(f.tag, tvb(offset, 1))
        item_tree:add(f.length, tvb(offset + 1, 1))
        if on_wire > 0 then
            item_tree:add(f.value, tvb(value_at, on_wire))
        end
        count = count + 1
        if row ~= nil and not stopped then
            local key, rule, size = row[2], row[3], row[4]
            if rule == "mac" and tag == 0x00 and kind == KIND_REPLY and seen_mac then
                item_tree:append_text(" (a second MAC address item: nicfw reads no further)")
                stopped = true
            else
                local extent = size
                if rule == "text" or rule == "baud" or rule == "bytes" or rule == "secret" then
                    extent = math.min(n, size)
                end
                if tag == 0x00 and kind == KIND_WRITE then
                    extent = 1
                end
                if extent > length - value_at then
                    malformed(item_tree, tvb(offset, length - offset),
                        string.format("Item 0x%02X needs %d value bytes; the datagram ends after %d", tag, extent,
                            length - value_at))
                    return count
                end
                local range = extent > 0 and tvb(value_at, extent) or tvb(value_at, 0)
                if tag == 0x00 and kind == KIND_WRITE then
                    item_tree:add(f.leadByte, range)
                elseif rule == "mac" then
                    item_tree:add(f[key], range)
                    seen_mac = seen_mac or tag == 0x00
                elseif rule == "ipv4" then
                    item_tree:add(f[key], range)
                elseif rule == "text" then
                    item_tree:add(f[key], range, text_of(range))
                elseif rule == "baud" then
                    item_tree:add(f[key], range, range:le_uint())
                elseif rule == "mode05" then
                    local wire = range:uint()
                    item_tree:add(f[key], range, tonumber(mode05_names[wire] or wire))
                elseif rule == "secret" then
                    secret(tree, range, n, kind, pinfo, item_tree)
                else
                    item_tree:add(f[key], range)
                end
                if rule == "closing" then
                    stopped = true
                end
            end
        elseif stopped then
            item_tree:append_text(" (after the end of what nicfw reads)")
        end
        if value_at + n > length then
            malformed(item_tree, tvb(offset, length - offset),
                string.format("Item 0x%02X of %d bytes runs past the end of the datagram", tag, n))
            return count
        end
        offset = value_at + n
    end
    if offset < length then
        malformed(tree, tvb(offset, length - offset), "A lone byte after the last item")
    end
    return count
end

function nicfw.dissector(tvb, pinfo, tree)
    local length = tvb:len()
    if length == 0 then
        return 0
    end
    pinfo.cols.protocol = "NICFW"
    local root = tree:add(nicfw, tvb())
    local function prefix_is(text, at)
        return length >= at + #text and tvb(at, #text):string() == text
    end
    if prefix_is("hbm", 0) then
        root:add(f.kind, tvb(0, 3), KIND_REPLY)
        root:add(f.magic, tvb(0, 3))
        local count = dissect_items(tvb, pinfo, root, 3, KIND_REPLY)
        pinfo.cols.info = string.format("Reply, %d items", count)
        return length
    end
    if length >= 6 and tvb(0, 2):uint() == 0x2103 and prefix_is("HBM", 2) then
        local command = tvb(5, 1):uint()
        root:add(f.reply_port, tvb(0, 2))
        root:add(f.magic, tvb(2, 3))
        root:add(f.command, tvb(5, 1))
        if command == 1 then
            root:add(f.kind, tvb(5, 1), KIND_QUERY)
            pinfo.cols.info = "Query"
            return length
        elseif command == 2 then
            root:add(f.kind, tvb(5, 1), KIND_WRITE)
            local count = dissect_items(tvb, pinfo, root, 6, KIND_WRITE)
            pinfo.cols.info = string.format("Settings write, %d items", count)
            return length
        end
        root:add_proto_expert_info(e_malformed, string.format("Unknown command 0x%02X", command))
        pinfo.cols.info = "Unknown command"
        return length
    end
    root:add_proto_expert_info(e_malformed, "Neither a query, a settings write nor a reply")
    pinfo.cols.info = "Not a card datagram"
    return length
end

DissectorTable.get("udp.port"):add(CARD_PORT, nicfw)
