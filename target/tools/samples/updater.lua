-- A sample updater: programs a blank board's boot area and user partitions
-- through the module "nand", then reads every boot partition back.
--   lua5.1 updater.lua BOOT_HEADER
-- BOOT_HEADER is a 1,024-byte boot header made by the boot header maker.
local nand = require "nand"

local function fail(what, ret)
    io.stderr:write(what .. " failed: " .. tostring(ret) .. "\n")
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

local path = arg[1] or fail("usage", "lua5.1 updater.lua BOOT_HEADER")
local file = io.open(path, "rb") or fail("open " .. path, "no such file")
local header = file:read("*a")
file:close()

if nand.ispThreadInit() ~= 0 then fail("ispThreadInit", "nil") end
job(nand.NAND_MSG_LOAD_MODULE)
check("ispInit", nand.ispInit())
print("node version: " .. nand.ispGetVersion())
job(nand.NAND_MSG_ERASE)

local merged = nand.isp_nand_profile_to_header(header)
if type(merged) ~= "string" then fail("isp_nand_profile_to_header", merged) end
check("ispPrepareBootHeader", nand.ispPrepareBootHeader(merged))

local images = {
    {name = "ScanRam", type = 1, data = image(1, 6 * 1024)},
    {name = "SmallBL", type = 2, data = image(2, 12 * 1024)},
    {name = "HwPreInit", type = 3, data = image(3, 40 * 1024)},
    {name = "BootLoader", type = 4, data = image(4, 600 * 1024)},
}
check("ispConfigBootPartition", nand.ispConfigBootPartition(#images[1].data, #images[2].data, #images[3].data,
                                                            #images[4].data))
for _, part in ipairs(images) do check("ispWriteBootPart " .. part.name, nand.ispWriteBootPart(part.type, part.data)) end
check("ispStoreGbt", nand.ispStoreGbt())
check("ispStoreBootHeader", nand.ispStoreBootHeader())

nand.ispSetAppPartition(0, 4 * 1024 * 1024, 8 * 1024 * 1024, 0x41)
check("ispStoreAppPartition", nand.ispStoreAppPartition(1))
nand.ispSetDataPartition(0, 1024 * 1024, 16 * 1024 * 1024, 0x44)
check("ispStoreDataPartition", nand.ispStoreDataPartition(1))
print("APP partition with user byte 0x41: " .. nand.ispGetAppPartByAttrib(0x41))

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

nand.ispQuit()
print("updater done")
