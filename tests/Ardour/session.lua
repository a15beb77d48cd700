-- A session in Ardour, headless (ardour7-lua, dummy audio backend): the plug-in on a stereo
-- track, its pedal named in the saved project, and audio through it.
--
--   THORNVALE_STEP=create|play  THORNVALE_FORMAT=LV2|VST3  THORNVALE_SESSION=<folder>  ardour7-lua session.lua
--
-- create: a new session with one stereo track and Thornvale (LV2 or VST3) on it, saved.
-- play:   the saved project is made to name the simulated pedal (as if the user had chosen it
--         before saving), loaded, played for three seconds of a sine on the track's input, and
--         saved again. It prints what the test checks.

local step = os.getenv ("THORNVALE_STEP")
local format = os.getenv ("THORNVALE_FORMAT") or "LV2"
local folder = os.getenv ("THORNVALE_SESSION")
local pedalName = os.getenv ("THORNVALE_PEDAL")
local uri = "https://marrowfield.audio/plugins/thornvale"
local sessionFile = folder .. "/thornvale.ardour"

local failed = false
local function fail (message) print ("FAILED: " .. message); failed = true end

-- JUCE's base-64 variant for memory blocks ("<size>.<chars>", 6 bits per char, low bits first),
-- in which the plug-in's LV2 state travels.
local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

local function decode (text)
	local size, chars = text:match ("^(%d+)%.(.*)$")
	local bytes, bit = {}, 0
	for i = 1, tonumber (size) do bytes[i] = 0 end
	for c in chars:gmatch (".") do
		local value = alphabet:find (c, 1, true) - 1
		for b = 0, 5 do
			local index = (bit >> 3) + 1
			if value & (1 << b) ~= 0 and index <= #bytes then bytes[index] = bytes[index] | (1 << (bit & 7)) end
			bit = bit + 1
		end
	end
	local out = {}
	for i = 1, #bytes do out[i] = string.char (bytes[i]) end
	return table.concat (out)
end

local function encode (data)
	local chars, bits = {}, #data * 8
	for bit = 0, bits - 1, 6 do
		local value = 0
		for b = 0, 5 do
			local p = bit + b
			if p < bits and (data:byte ((p >> 3) + 1) & (1 << (p & 7))) ~= 0 then value = value | (1 << b) end
		end
		chars[#chars + 1] = alphabet:sub (value + 1, value + 1)
	end
	return #data .. "." .. table.concat (chars)
end

-- The newest state file of the plug-in in the session, and the state's XML in it.
local function stateFile ()
	local newest
	local list = io.popen ("ls -d '" .. folder .. "'/plugins/*/state*/state.ttl 2>/dev/null | sort -V")
	for line in list:lines () do newest = line end
	list:close ()
	return newest
end

local function readState (path)
	local f = assert (io.open (path, "r")); local ttl = f:read ("a"); f:close ()
	local blob = decode (ttl:match ('StateString> "([^"]+)"'))
	-- "VC2!", a 4-byte length, the XML, a zero byte
	return ttl, blob:sub (9, blob:find ("\0", 9, true) - 1)
end

-- Standard base 64, in which Ardour keeps a VST3's state in the project.
local base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

local function fromBase64 (text)
	local out, bits, count = {}, 0, 0
	for c in text:gsub ("[^%w%+/]", ""):gmatch (".") do
		bits = ((bits << 6) | (base64:find (c, 1, true) - 1)) & 0xFFFFFF
		count = count + 6
		if count >= 8 then count = count - 8; out[#out + 1] = string.char ((bits >> count) & 0xFF) end
	end
	return table.concat (out)
end

local function toBase64 (data)
	local out = {}
	for i = 1, #data, 3 do
		local a, b, c = data:byte (i, i + 2)
		local n = (a << 16) | ((b or 0) << 8) | (c or 0)
		local chars = math.min (3, #data - i + 1) + 1
		for k = 0, 3 do
			out[#out + 1] = k < chars and base64:sub (((n >> (18 - 6 * k)) & 63) + 1, ((n >> (18 - 6 * k)) & 63) + 1) or "="
		end
	end
	return table.concat (out)
end

local function readFile (path)
	local f = assert (io.open (path, "rb")); local text = f:read ("a"); f:close (); return text
end

local function writeFile (path, text)
	local f = assert (io.open (path, "wb")); f:write (text); f:close ()
end

-- A VST3 state as Ardour saves it: a VST3 preset container (header "VST3", version, class id,
-- the offset of its chunk list), whose "Comp" chunk holds the plug-in's state: "VC2!", the XML's
-- length in 4 bytes, the XML, a zero byte (and the wrapper's own data after it). The pedal goes into the XML; the lengths and the offsets after it
-- move with it.
local function vst3StateNamingPedal (blob)
	local listOffset = string.unpack ("<i8", blob, 41)
	local count = string.unpack ("<i4", blob, listOffset + 5)
	local comp
	for i = 0, count - 1 do
		local id, offset = string.unpack ("<c4i8", blob, listOffset + 9 + i * 20)
		if id == "Comp" then comp = offset end
	end
	assert (comp and blob:sub (comp + 1, comp + 4) == "VC2!", "no plug-in state in the VST3 chunk")
	local length = string.unpack ("<I4", blob, comp + 5)
	local closing = "</Thornvale>"
	local at = comp + 9 + length - #closing   -- where the closing tag starts (1-based)
	assert (blob:sub (at, at + #closing - 1) == closing, "unexpected end of the state's XML")

	local device = '<DEVICE name="' .. pedalName .. '"/>'
	local n, inserted = #device, at - 1        -- inserted: 0-based offset of the new bytes
	local out = blob:sub (1, at - 1) .. device .. blob:sub (at)
	out = out:sub (1, comp + 4) .. string.pack ("<I4", length + n) .. out:sub (comp + 9)
	listOffset = listOffset + n
	out = out:sub (1, 40) .. string.pack ("<i8", listOffset) .. out:sub (49)
	for i = 0, count - 1 do
		local e = listOffset + 9 + i * 20
		local id, offset, size = string.unpack ("<c4i8i8", out, e)
		if offset > inserted then offset = offset + n elseif offset + size > inserted then size = size + n end
		out = out:sub (1, e - 1) .. string.pack ("<c4i8i8", id, offset, size) .. out:sub (e + 20)
	end
	return out
end

backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_buffer_size (512)

local function create ()
	if not create_session (folder, "thornvale", 48000) then return fail ("no session") end
	local track = Session:new_audio_track (2, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local plugin = format == "VST3" and ARDOUR.LuaAPI.new_plugin (Session, "Thornvale", ARDOUR.PluginType.VST3, "")
	                                 or ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
	if plugin:isnil () then fail ("Thornvale is not among Ardour's " .. format .. " plug-ins")
	elseif track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("the plug-in was not inserted")
	else Session:save_state ("", false, false, false, false, false); print ("created") end
	close_session ()
end

local function play ()

	-- The project names the pedal, as a project saved with it would.
	if format == "VST3" then
		local project = readFile (sessionFile)
		local chunk = project:match ("<chunk>([^<]+)</chunk>")
		if not chunk then return fail ("no saved VST3 state") end
		local blob = vst3StateNamingPedal (fromBase64 (chunk))
		writeFile (sessionFile, (project:gsub ("<chunk>[^<]+</chunk>", function () return "<chunk>" .. toBase64 (blob) .. "</chunk>" end, 1)))
	else
		local path = stateFile ()
		if not path then return fail ("no saved plug-in state") end
		local ttl, xml = readState (path)
		xml = xml:gsub ("</Thornvale>$", '<DEVICE name="' .. pedalName .. '"/></Thornvale>')
		local blob = "VC2!" .. string.pack ("<I4", #xml + 1) .. xml .. "\0"
		writeFile (path, (ttl:gsub ('(StateString> ")[^"]+(")', function (a, b) return a .. encode (blob) .. b end)))
	end

	backend:set_device_name ("Sine Wave")
	if not load_session (folder, "thornvale") then return fail ("the session does not load") end
	local track = Session:route_by_name ("Guitar"):to_track ()
	local plugin = track:nth_plugin (0)
	if plugin:isnil () then close_session (); return fail ("the plug-in is gone after loading") end

	track:input ():disconnect_all (nil)
	track:input ():audio (0):connect ("system:capture_1")
	track:input ():audio (1):connect ("system:capture_2")
	track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local peak = -math.huge
	for i = 1, 30 do
		ARDOUR.LuaAPI.usleep (100000)
		peak = math.max (peak, track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak))
	end
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (200000)

	print ("latency " .. plugin:signal_latency ())
	print ("block " .. Session:get_block_size ())
	print ("peak " .. string.format ("%.1f", peak) .. " dBFS")
	Session:save_state ("", false, false, false, false, false)
	close_session ()

	local saved
	if format == "VST3" then
		saved = fromBase64 (readFile (sessionFile):match ("<chunk>([^<]+)</chunk>") or "")
	else
		saved = select (2, readState (stateFile ()))
	end
	print ("saved device " .. (saved:match ('<DEVICE name="([^"]+)"') or "none"))
end

if step == "create" then create () else play () end
quit ()
