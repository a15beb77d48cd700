-- A session in Ardour, headless (ardour7-lua, dummy audio backend): the plug-in on a stereo
-- track, its pedal named in the saved project, and audio through it.
--
--   THORNVALE_STEP=create|play  THORNVALE_SESSION=<folder>  ardour7-lua session.lua
--
-- create: a new session with one stereo track and Thornvale (LV2) on it, saved.
-- play:   the saved project is made to name the simulated pedal (as if the user had chosen it
--         before saving), loaded, played for three seconds of a sine on the track's input, and
--         saved again. It prints what the test checks.

local step = os.getenv ("THORNVALE_STEP")
local folder = os.getenv ("THORNVALE_SESSION")
local pedalName = os.getenv ("THORNVALE_PEDAL")
local uri = "https://marrowfield.audio/plugins/thornvale"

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

backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_buffer_size (512)

local function create ()
	if not create_session (folder, "thornvale", 48000) then return fail ("no session") end
	local track = Session:new_audio_track (2, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
	if plugin:isnil () then fail ("Thornvale is not among Ardour's LV2 plug-ins")
	elseif track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("the plug-in was not inserted")
	else Session:save_state ("", false, false, false, false, false); print ("created") end
	close_session ()
end

local function play ()

	-- The project names the pedal, as a project saved with it would.
	local path = stateFile ()
	if not path then return fail ("no saved plug-in state") end
	local ttl, xml = readState (path)
	xml = xml:gsub ("</Thornvale>$", '<DEVICE name="' .. pedalName .. '"/></Thornvale>')
	local blob = "VC2!" .. string.pack ("<I4", #xml + 1) .. xml .. "\0"
	local f = assert (io.open (path, "w"))
	f:write ((ttl:gsub ('(StateString> ")[^"]+(")', function (a, b) return a .. encode (blob) .. b end)))
	f:close ()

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

	local _, saved = readState (stateFile ())
	print ("saved device " .. (saved:match ('<DEVICE name="([^"]+)"') or "none"))
end

if step == "create" then create () else play () end
quit ()
