-- A sample updater for the module "nand".
--   lua5.1 updater.lua BOOT_HEADER
--     programs a blank board: erases it, writes the boot header (BOOT_HEADER
--     is a 1,024-byte boot header made by the boot header maker), the boot
--     partitions, the good-block tables and the user partitions, then reads
--     every boot partition back.
--   lua5.1 updater.lua --check
--     on a board programmed so: reads the boot header and every boot
--     partition back, finds the APP partition by its user byte and stamps
--     the boot header's ISP sub version.
local nand = require "nand"

local APP_USER_BYTE, DATA_USER_BYTE = 0x41, 0x44
local ISP_SUB_VERSION_OFFSET, ISP_SUB_VERSION = 64, 1

local function fail(what, ret)
    io.stderr:write(what .. " failed: " .. tostring(ret) .. "\n")
    nand.ispQuit()
    os.exit(1)
end

local function check(what, ret)
    if ret ~= 0 then fail(what, ret) end
end

-- Runs one job in the worker and waits for its end.
local function job(message)
    check("ispSendMsg", nand.ispSendMsg(message))
    while nand.ispTryWait() ~= 0 do end
end

-- Test images: a repeating pattern of their own per partition.
local function image(seed, bytes)
    local unit = ""
    for i = 0, 255 do unit = unit .. string.char((i * 7 + seed) % 256) end
    return string.rep(unit, math.ceil(bytes / 256)):sub(1, bytes)
end

local images = {
    {name = "ScanRam", type = 1, data = image(1, 6 * 1024)},
    {name = "SmallBL", type = 2, data = image(2, 12 * 1024)},
    {name = "HwPreInit", type = 3, data = image(3, 40 * 1024)},
    {name = "BootLoader", type = 4, data = image(4, 600 * 1024)},
}

-- A little-endian 16-bit field of a header.
local function u16(header, offset)
    return header:byte(offset + 1) + 256 * header:byte(offset + 2)
end

local function describe(what, header)
    print(string.format("%s: %d-byte pages, %d pages a block, %d blocks, %d bad, ISP sub version %d", what,
                        u16(header, 36), u16(header, 32), u16(header, 22), u16(header, 10),
                        header:byte(ISP_SUB_VERSION_OFFSET + 1)))
end

local function read_boot_header(what)
    local ret, header = nand.ispReadBootHeader()
    check("ispReadBootHeader", ret)
    describe(what, header)
    return header
end

local function find_app_partition()
    local index = nand.ispGetAppPartByAttrib(APP_USER_BYTE)
    if index < 0 then fail("ispGetAppPartByAttrib", index) end
    print(string.format("APP partition with user byte 0x%02X: %d", APP_USER_BYTE, index))
end

local function read_back_boot_partitions()
    for _, part in ipairs(images) do
        local ret, number, block_copies, data_copies = nand.ispGetBootPartInfo(part.name)
        check("ispGetBootPartInfo " .. part.name, ret)
        local sectors = math.ceil(#part.data / 512)
        local read_ret, data = nand.ispGetBootPartData(number, 1, 0, 0, sectors)
        check("ispGetBootPartData " .. part.name, read_ret)
        local same = data:sub(1, #part.data) == part.data
        print(string.format("%s: partition %d, %d block copies, %d data copies, read back %s", part.name, number,
                            block_copies, data_copies, same and "the same" or "DIFFERENT"))
        if not same then fail("compare " .. part.name, "different") end
    end
end

local function program(header_path)
    local file = io.open(header_path, "rb") or fail("open " .. header_path, "no such file")
    local header = file:read("*a")
    file:close()

    job(nand.NAND_MSG_ERASE)
    local merged = nand.isp_nand_profile_to_header(header)
    if type(merged) ~= "string" then fail("isp_nand_profile_to_header", merged) end
    describe("merged boot header", merged)
    check("ispPrepareBootHeader", nand.ispPrepareBootHeader(merged))

    check("ispConfigBootPartition", nand.ispConfigBootPartition(#images[1].data, #images[2].data,
                                                                #images[3].data, #images[4].data))
    for _, part in ipairs(images) do
        check("ispWriteBootPart " .. part.name, nand.ispWriteBootPart(part.type, part.data))
    end
    check("ispStoreGbt", nand.ispStoreGbt())
    check("ispStoreBootHeader", nand.ispStoreBootHeader())

    nand.ispSetAppPartition(0, 4 * 1024 * 1024, 8 * 1024 * 1024, APP_USER_BYTE)
    check("ispStoreAppPartition", nand.ispStoreAppPartition(1))
    nand.ispSetDataPartition(0, 1024 * 1024, 16 * 1024 * 1024, DATA_USER_BYTE)
    check("ispStoreDataPartition", nand.ispStoreDataPartition(1))
    find_app_partition()
    read_back_boot_partitions()
end

local function check_programmed()
    read_boot_header("boot header on flash")
    read_back_boot_partitions()
    find_app_partition()
    check("ispUpdateBootHeader",
          nand.ispUpdateBootHeader(ISP_SUB_VERSION_OFFSET, string.char(ISP_SUB_VERSION)))
    local header = read_boot_header("boot header stamped")
    if header:byte(ISP_SUB_VERSION_OFFSET + 1) ~= ISP_SUB_VERSION then fail("stamp", "not on flash") end
end

local mode = arg[1] or fail("usage", "lua5.1 updater.lua BOOT_HEADER | --check")

if nand.ispThreadInit() ~= 0 then fail("ispThreadInit", "nil") end
job(nand.NAND_MSG_LOAD_MODULE)
check("ispInit", nand.ispInit())
print("node version: " .. nand.ispGetVersion())
if mode == "--check" then check_programmed() else program(mode) end
nand.ispQuit()
print("updater done")
