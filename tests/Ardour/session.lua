-- A session in Ardour, headless (ardour7-lua, dummy audio backend): the plug-in on a stereo
-- track that plays a recorded guitar take, its pedal named in the saved project, and a real-time
-- pass of the track recorded.
--
--   THORNVALE_STEP=create|play  THORNVALE_FORMAT=LV2|VST3  THORNVALE_SESSION=<folder>
--   THORNVALE_PEDAL=<pedal>  THORNVALE_LOG=<the plug-in's log file>  ardour7-lua session.lua
--
-- create: a new session with a stereo track "Guitar", and a stereo track "Print" fed by Guitar's
--         outputs, its own outputs unconnected (so an export has only the guitar). A bus running
--         the generator of bursts.lua (which must be among Ardour's Lua scripts) feeds Guitar,
--         which records 2.2 s of it from the start of the timeline; the bus is switched off,
--         Thornvale (LV2 or VST3) goes onto Guitar, and the session is saved.
-- play:   the saved project is made to name the simulated pedal (as if the user had chosen it
--         before saving) and loaded. Print records Guitar's output while the take plays through
--         the plug-in in real time; the project is saved again. It prints what the test checks,
--         and the names of the take's and the pass's files.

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

local TRS_UI = ARDOUR.TransportRequestSource.TRS_UI
local NoGroup = PBD.GroupControlDisposition.NoGroup

-- Waits (polling) until done () holds or the seconds are over; returns whether it held.
local function waitFor (seconds, done)
	local deadline = ARDOUR.LuaAPI.monotonic_time () + seconds * 1e6
	while not done () do
		if ARDOUR.LuaAPI.monotonic_time () > deadline then return false end
		ARDOUR.LuaAPI.usleep (20000)
	end
	return true
end

-- Rolls from the start of the timeline to the sample `to`, recording onto the armed tracks,
-- calling during () as it goes; the takes are in the tracks' playlists afterwards. Returns
-- whether it got there, and the samples the transport moved by per second of the steady clock.
local function recordFromStart (tracks, to, during)
	for _, t in ipairs (tracks) do t:rec_enable_control ():set_value (1, NoGroup) end
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, TRS_UI)
	waitFor (5, function () return Session:transport_sample () == 0 and Session:transport_stopped () end)
	Session:maybe_enable_record (false)
	Session:request_roll (TRS_UI)
	local t0, s0
	local reached = waitFor (to / Session:nominal_sample_rate () * 1.5 + 5, function ()
		if during then during () end
		local position = Session:transport_sample ()
		if not t0 and position > 0 then t0, s0 = ARDOUR.LuaAPI.monotonic_time (), position end
		return position >= to
	end)
	local rate = t0 and (Session:transport_sample () - s0) / ((ARDOUR.LuaAPI.monotonic_time () - t0) / 1e6)
	Session:request_stop (false, false, TRS_UI)
	waitFor (5, function () return Session:transport_stopped () end)
	Session:disable_record (false, false)
	for _, t in ipairs (tracks) do t:rec_enable_control ():set_value (0, NoGroup) end
	ARDOUR.LuaAPI.usleep (300000)   -- the butler finishes the takes
	return reached, rate
end

local function firstRegion (track)
	for r in track:playlist ():region_list ():iter () do return r end
	return nil
end

local function connectOutputsTo (from, to)
	to:input ():disconnect_all (nil)
	for c = 0, 1 do from:output ():audio (c):connect (to:input ():audio (c):name ()) end
end

-- The guitar take: 2.2 s, recorded from a generator bus (bursts.lua) onto the track.
local takeLength = 105600

local function create ()
	if not create_session (folder, "thornvale", 48000) then return fail ("no session") end
	local track = Session:new_audio_track (2, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()

	-- The track that records the real-time pass (play) is made now: Ardour places a take of a
	-- track fed by another track exactly only when both were there as the session loaded.
	local print_ = Session:new_audio_track (2, 2, nil, 1, "Print", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	print_:output ():disconnect_all (nil)
	connectOutputsTo (track, print_)

	local bus = Session:new_audio_route (2, 2, nil, 1, "Bursts", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()
	local generator = ARDOUR.LuaAPI.new_luaproc (Session, "Thornvale Test Bursts")
	if generator:isnil () or bus:add_processor_by_index (generator, 0, nil, true) ~= 0 then
		close_session (); return fail ("no test signal generator (bursts.lua)")
	end
	bus:output ():disconnect_all (nil)
	connectOutputsTo (bus, track)
	if not recordFromStart ({ track }, takeLength) then fail ("the recording did not reach its end") end
	bus:output ():disconnect_all (nil)
	bus:set_active (false, nil)
	track:input ():disconnect_all (nil)

	local take = firstRegion (track)
	if not take then close_session (); return fail ("nothing was recorded") end

	local plugin = format == "VST3" and ARDOUR.LuaAPI.new_plugin (Session, "Thornvale", ARDOUR.PluginType.VST3, "")
	                                 or ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
	if plugin:isnil () then fail ("Thornvale is not among Ardour's " .. format .. " plug-ins")
	elseif track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("the plug-in was not inserted")
	else
		Session:save_state ("", false, false, false, false, false)
		print ("created")
	end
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

	-- What the plug-in has logged since this step started.
	local function readLog ()
		local f = io.open (os.getenv ("THORNVALE_LOG"), "rb")
		if not f then return "" end
		local text = f:read ("a"); f:close (); return text
	end
	local logStart = #readLog ()
	local function logSince () return readLog ():sub (logStart + 1) end

	if not load_session (folder, "thornvale") then return fail ("the session does not load") end
	local t0 = ARDOUR.LuaAPI.monotonic_time ()
	local track = Session:route_by_name ("Guitar"):to_track ()
	local plugin = track:nth_plugin (0)
	if plugin:isnil () then close_session (); return fail ("the plug-in is gone after loading") end
	local take = firstRegion (track)
	if not take then close_session (); return fail ("the guitar take is gone") end

	-- The real-time pass: the track plays its take through the plug-in, "Print" records the
	-- track's output.
	local print_ = Session:route_by_name ("Print"):to_track ()
	if print_:isnil () then close_session (); return fail ("the Print track is gone") end

	-- The stream learns the dummy backend's clock offset and starts again at it once, early on:
	-- the pass starts after that (or after 8 s without it).
	local resynced = waitFor (8, function () return logSince ():find ("clocks differ by", 1, true) ~= nil end)
	if resynced then ARDOUR.LuaAPI.usleep (500000) end
	print ("waited " .. string.format ("%.1f", (ARDOUR.LuaAPI.monotonic_time () - t0) / 1e6) .. " s for the stream" .. (resynced and "" or " (no clock offset line)"))

	-- A pass the stream started again in (a restart; or the clock offset again: the dummy backend
	-- sleeps between cycles, and its rate wanders with the machine's load) is taken again, up to
	-- three times; the plug-in reports restarts once a second. The take with the fewest such lines
	-- counts; whether it had any goes to the comparison. The backend's rate in each pass is shown.
	local peak = -math.huge
	local to = take:position ():samples () + take:length ():samples () + 4800
	local best, rates = nil, {}
	Session:reset_xrun_count ()
	for attempt = 1, 3 do
		local before = #logSince ()
		local reached, rate = recordFromStart ({ print_ }, to, function ()
			peak = math.max (peak, track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak))
		end)
		if not reached then fail ("the real-time pass did not reach its end") end
		rates[#rates + 1] = string.format ("%.0f", rate or 0)
		ARDOUR.LuaAPI.usleep (1200000)
		local lines = {}
		for line in logSince ():sub (before + 1):gmatch ("[^\n]+") do
			if line:find ("restarted because", 1, true) or line:find ("starts again", 1, true) then lines[#lines + 1] = line end
		end
		local newest
		for r in print_:playlist ():region_list ():iter () do
			if not newest or r:layer () > newest:layer () then newest = r end
		end
		if newest and (not best or #lines < #best.lines) then best = { region = newest, lines = lines } end
		if #lines == 0 then break end
		print ("pass " .. attempt .. " disturbed: " .. table.concat (lines, " / "))
	end

	print ("passes: the dummy backend ran at " .. table.concat (rates, ", ") .. " samples a second; Ardour counted "
	       .. Session:get_xrun_count () .. " xruns, DSP load " .. string.format ("%.0f", AudioEngine:get_dsp_load ()) .. " %")

	if not best then fail ("the real-time pass was not recorded")
	else
		print ("pass " .. (#best.lines == 0 and "clean" or "disturbed"))
		print ("pass files " .. best.region:source (0):name () .. " " .. best.region:source (1):name ())
	end
	print ("take files " .. take:source (0):name () .. " " .. take:source (1):name ())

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
